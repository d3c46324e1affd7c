// The notification bar's contents: an ordered map from label to
// notification. Putting a label again moves it to the end; at most four are
// kept, the oldest going first.
//
//   putNotification("networkOffline", { type: "error", header, content });

import { create } from "zustand";

export type NotificationType = "info" | "success" | "warning" | "error";

export interface AppNotification {
  label: string;
  type: NotificationType;
  header: string;
  content: string;
  dismissible: boolean;
  loading: boolean;
}

export const MAX_NOTIFICATIONS = 4;

interface NotificationState {
  items: AppNotification[];
  put(label: string, n: { type: NotificationType; header: string; content: string }): void;
  dismiss(label: string): void;
  clear(): void;
}

export const useNotifications = create<NotificationState>()((set) => ({
  items: [],
  put: (label, n) =>
    set((state) => {
      const info = n.type === "info";
      const items = state.items.filter((item) => item.label !== label);
      items.push({ label, ...n, dismissible: !info, loading: info });
      return { items: items.slice(Math.max(0, items.length - MAX_NOTIFICATIONS)) };
    }),
  dismiss: (label) => set((state) => ({ items: state.items.filter((item) => item.label !== label) })),
  clear: () => set({ items: [] }),
}));

export function putNotification(
  label: string,
  n: { type: NotificationType; header: string; content: string },
): void {
  useNotifications.getState().put(label, n);
}
