// The one way the interface leaves for the monitor. On success the program
// navigates the window away, so the promise never settles; on failure it
// shows the "studioLaunchFailed" notification and resolves false.

import i18n from "i18next";
import { backend } from "../backend/BackendClient";
import { MONITOR_DOMAIN } from "./helpers";
import { errorText, logger } from "./logger";
import { putNotification } from "./notifications";
import { LOCAL_VALUE } from "./useConfiguration";

export function launchUrl(value: string, region: string | undefined): string {
  const lng = i18n.language;
  if (value === LOCAL_VALUE) return `https://local.${region ?? ""}.${MONITOR_DOMAIN}/?lng=${lng}`;
  const url = new URL(value);
  if (url.hostname === "localhost") return value;
  return url.origin + "/?lng=" + lng;
}

export async function launch(
  value: string,
  profileName: string,
  region: string | undefined,
  useAsDefault: boolean,
): Promise<boolean> {
  try {
    await backend.launchPortal(launchUrl(value, region), profileName, useAsDefault, value === LOCAL_VALUE);
  } catch (error) {
    logger.error("launch", "launch", errorText(error));
    putNotification("studioLaunchFailed", {
      type: "error",
      header: i18n.t("notifications.launch-failed.header"),
      content: i18n.t("notifications.launch-failed.message", { error: errorText(error) }),
    });
    return false;
  }
  return new Promise<boolean>(() => {});
}
