import { Button, Image, Stack, Text } from "@mantine/core";
import { useTranslation } from "react-i18next";
import offline from "../assets/offline.svg";
import { backend } from "../backend/BackendClient";
import { windowNavigation } from "../common/navigation";
import { putNotification } from "../common/notifications";

export function OfflinePage() {
  const { t } = useTranslation();
  const refresh = async () => {
    let status;
    try {
      status = await backend.checkNetworkStatus();
    } catch {
      return;
    }
    if (status.status === "online") {
      windowNavigation.goTo(status.url);
      return;
    }
    putNotification("networkOffline", {
      type: "error",
      header: t("notifications.network-check-offline.header"),
      content: t("notifications.network-check-offline.message"),
    });
  };
  return (
    <Stack className="offline-page" align="center" gap="md" data-testid="offline-page">
      <Image src={offline} w={400} h={400} alt="" />
      <Text>{t("offline")}</Text>
      <Button id="offline-refresh-button" data-testid="offline-refresh-button" onClick={() => void refresh()}>
        {t("buttons.refresh")}
      </Button>
    </Stack>
  );
}
