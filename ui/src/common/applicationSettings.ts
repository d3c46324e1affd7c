// The application switches shown in the settings dialog: loaded when the
// dialog opens, saved one change at a time (all four values are sent).

import { backend } from "../backend/BackendClient";
import type { ApplicationSettings } from "../backend/types";
import { errorText, logger } from "./logger";
import { useAppState } from "./store";

// Only values the settings file holds as true (or a language) replace what
// the state has.
export async function loadApplicationSettings(): Promise<void> {
  try {
    const config = await backend.getQVLTConfig();
    const disk = config.disk;
    const next = { ...useAppState.getState().applicationSettings };
    if (disk?.enableUpdates === true) next.enableUpdates = true;
    if (disk?.enableTelemetry === true) next.enableTelemetry = true;
    if (disk?.enableJobdownloadOverwriteFiles === true) next.enableJobdownloadOverwriteFiles = true;
    if (typeof disk?.preferredLocale === "string" && disk.preferredLocale !== "") next.preferredLocale = disk.preferredLocale;
    useAppState.getState().setApplicationSettings(next);
  } catch (error) {
    logger.error("applicationSettings", "loadApplicationSettings", errorText(error));
  }
}

// True when the program took the change; the state changes only then.
export async function saveApplicationSettings(changes: Partial<ApplicationSettings>, tag: string): Promise<boolean> {
  const next = { ...useAppState.getState().applicationSettings, ...changes };
  try {
    await backend.updateQVLTApplicationSettings(next);
  } catch {
    logger.error(tag, "saveApplicationSettings", "Failed to set application settings");
    return false;
  }
  useAppState.getState().setApplicationSettings(next);
  return true;
}
