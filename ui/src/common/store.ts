// The three global entries shared by the pages and the settings dialog.
//
//   const show = useAppState((s) => s.showSettings);
//   useAppState.getState().setShowSettings(true);

import { create } from "zustand";
import type { ApplicationSettings } from "../backend/types";
import { logger } from "./logger";

export const DEFAULT_APPLICATION_SETTINGS: ApplicationSettings = {
  enableUpdates: false,
  enableTelemetry: false,
  enableJobdownloadOverwriteFiles: false,
  preferredLocale: "default",
};

export interface AppState {
  showSettings: boolean;
  isSettingsChanged: number;
  applicationSettings: ApplicationSettings;
  setShowSettings(value: boolean): void;
  raiseSettingsChanged(): void;
  setApplicationSettings(value: ApplicationSettings): void;
}

type Key = "showSettings" | "isSettingsChanged" | "applicationSettings";

export const useAppState = create<AppState>()((set, get) => {
  const change = <K extends Key>(key: K, value: AppState[K]) => {
    const old = get()[key];
    set({ [key]: value } as Pick<AppState, K>);
    logger.info(
      "common",
      "printState",
      "State Changed: " + key + " => newValue:" + JSON.stringify(value) + " oldValue:" + JSON.stringify(old),
    );
  };
  return {
    showSettings: false,
    isSettingsChanged: 0,
    applicationSettings: { ...DEFAULT_APPLICATION_SETTINGS },
    setShowSettings: (value) => change("showSettings", value),
    raiseSettingsChanged: () => change("isSettingsChanged", get().isSettingsChanged + 1),
    setApplicationSettings: (value) => change("applicationSettings", value),
  };
});
