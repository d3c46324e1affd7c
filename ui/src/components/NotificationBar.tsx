import { Notification, Stack } from "@mantine/core";
import { useNotifications, type NotificationType } from "../common/notifications";

const COLOR: Record<NotificationType, string> = {
  info: "blue",
  success: "green",
  warning: "yellow",
  error: "red",
};

export function NotificationBar() {
  const items = useNotifications((s) => s.items);
  const dismiss = useNotifications((s) => s.dismiss);
  if (items.length === 0) return null;
  return (
    <Stack className="notification-bar" gap={4} p={4} data-testid="notification-bar">
      {items.map((n) => (
        <Notification
          key={n.label}
          data-testid={`notification-${n.label}`}
          color={COLOR[n.type]}
          title={n.header}
          loading={n.loading}
          withCloseButton={n.dismissible}
          onClose={() => dismiss(n.label)}
          closeButtonProps={{ "aria-label": "dismiss", "data-testid": `dismiss-${n.label}` } as never}
        >
          {n.content}
        </Notification>
      ))}
    </Stack>
  );
}
