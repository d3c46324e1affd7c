// The page's only door to the program. The program injects
// `window.__MORVANE__` before any page script runs; everything else in the
// page goes through the functions here, so tests replace this one object.
//
//   const config = await invoke<AggregateConfig>("get_qvlt_config", { input: { placeholder: null } });
//   const stop = listen<{ locale: string }>("locale-changed", (p) => ...);
//   stop();
//
// See README.md for the exact contract the program implements.

export type Unlisten = () => void;

export interface MorvaneBridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __MORVANE__?: MorvaneBridge;
  }
}

// Commands the framework itself answers (not the application's table).
export const FRAMEWORK_OPEN = "framework:open";
export const FRAMEWORK_APP_VERSION = "framework:app_version";
export const FRAMEWORK_NOTIFICATION_PERMISSION = "framework:notification_permission";
export const FRAMEWORK_REQUEST_NOTIFICATION_PERMISSION = "framework:request_notification_permission";
export const FRAMEWORK_NOTIFY = "framework:notify";

const NO_BRIDGE = "the program's bridge is not available";

function bridge(): MorvaneBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__MORVANE__;
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.invoke(name, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, handler as (payload: unknown) => void);
}

// Hands a web address to the system's default browser.
export function openUrl(url: string): Promise<void> {
  return invoke<null>(FRAMEWORK_OPEN, { target: url }).then(() => undefined);
}

export function getAppVersion(): Promise<string> {
  return invoke<string>(FRAMEWORK_APP_VERSION);
}

export type NotificationPermission = "granted" | "denied" | "default";

export function notificationPermission(): Promise<NotificationPermission> {
  return invoke<NotificationPermission>(FRAMEWORK_NOTIFICATION_PERMISSION);
}

export function requestNotificationPermission(): Promise<NotificationPermission> {
  return invoke<NotificationPermission>(FRAMEWORK_REQUEST_NOTIFICATION_PERMISSION);
}

export function notify(title: string, body: string): Promise<void> {
  return invoke<null>(FRAMEWORK_NOTIFY, { title, body }).then(() => undefined);
}
