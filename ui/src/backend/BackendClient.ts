// Typed calls of the program's commands. One shared instance, `backend`.
// Every method returns the command's answer; a failed command rejects with
// the program's error text (after a console line where the method says so).

import { invoke, notificationPermission, notify, requestNotificationPermission } from "./bridge";
import { errorText, logger } from "../common/logger";
import type { AggregateConfig, ApplicationSettings, GetOZMProfilesOutput, NetworkStatus } from "./types";

const TAG = "BackendClient";

export class BackendClient {
  async getQVLTConfig(): Promise<AggregateConfig> {
    try {
      return await invoke<AggregateConfig>("get_qvlt_config", { input: { placeholder: null } });
    } catch (error) {
      logger.error(TAG, "getQVLTConfig", "Failed to call command get_qvlt_config " + JSON.stringify(error));
      throw error;
    }
  }

  async getOZMProfiles(): Promise<GetOZMProfilesOutput> {
    try {
      return await invoke<GetOZMProfilesOutput>("get_ozm_profiles");
    } catch (error) {
      logger.error(TAG, "getOZMProfiles", "Failed to call command GetOZMProfiles " + JSON.stringify(error));
      throw error;
    }
  }

  // Resolves with the parsed URL once the program accepts it.
  async isURLTrusted(url: string): Promise<URL> {
    await invoke<null>("is_url_trusted", { input: { url } });
    return new URL(url);
  }

  async launchPortal(
    url: string,
    profileName: string,
    useAsDefaultMorvaneProfile?: boolean,
    profileIsLocal?: boolean,
  ): Promise<void> {
    try {
      await invoke<null>("launch_portal", {
        input: {
          url,
          profileName,
          useAsDefaultMorvaneProfile: useAsDefaultMorvaneProfile ?? false,
          profileIsLocal: profileIsLocal ?? false,
        },
      });
    } catch (error) {
      logger.error(TAG, "launchPortal", "Failed to call command launchPortal, " + errorText(error));
      throw error;
    }
  }

  async resetUI(credsExpired: boolean): Promise<void> {
    await invoke<null>("reset_ui", { input: { credsExpired } });
  }

  async validateStudio(url: string): Promise<unknown> {
    try {
      return await invoke<unknown>("validate_studio", { input: { url } });
    } catch (error) {
      logger.error(TAG, "validateStudio", "Failed to call command ValidateStudio, " + errorText(error));
      throw error;
    }
  }

  async deleteQVLTProfile(profileName: string): Promise<void> {
    try {
      await invoke<null>("delete_qvlt_profile", { profileName });
    } catch (error) {
      logger.error(TAG, "deleteQVLTProfile", "Failed to delete profile " + profileName + ", " + errorText(error));
      throw error;
    }
  }

  async updateQVLTProfileSettings(
    profileName: string,
    isAutoLogin: boolean,
    isDefaultMorvaneProfile: boolean,
  ): Promise<void> {
    try {
      await invoke<null>("update_qvlt_profile_settings", {
        input: { profileName, isAutoLogin, isDefaultMorvaneProfile },
      });
    } catch (error) {
      logger.error(
        TAG,
        "updateQVLTProfileSettings",
        "Failed to update profile settings for " + profileName + ", " + errorText(error),
      );
      throw error;
    }
  }

  async updateQVLTApplicationSettings(settings: ApplicationSettings): Promise<void> {
    try {
      await invoke<null>("update_qvlt_application_settings", {
        input: {
          enableTelemetry: settings.enableTelemetry,
          enableUpdates: settings.enableUpdates,
          enableJobdownloadOverwriteFiles: settings.enableJobdownloadOverwriteFiles,
          preferredLocale: settings.preferredLocale,
        },
      });
    } catch (error) {
      logger.error(
        TAG,
        "updateQVLTApplicationSettings",
        "Failed to update application settings. " + errorText(error),
      );
      throw error;
    }
  }

  async checkNetworkStatus(): Promise<NetworkStatus> {
    try {
      return await invoke<NetworkStatus>("check_network_status");
    } catch (error) {
      logger.error(TAG, "checkNetworkStatus", "Failed to call command checkNetworkStatus, " + errorText(error));
      throw error;
    }
  }

  // A failure here only costs the animation flag, so it is logged, not passed on.
  async setStartAnimation(input: { playStartAnimation: boolean }): Promise<void> {
    try {
      await invoke<null>("set_start_animation", { input });
    } catch (error) {
      logger.error(TAG, "setStartAnimation", "", error);
    }
  }

  // An operating-system notification; asks for the permission the first time.
  async sendNotification(title: string, body: string): Promise<void> {
    try {
      let permission = await notificationPermission();
      if (permission !== "granted") permission = await requestNotificationPermission();
      if (permission === "granted") await notify(title, body);
    } catch (error) {
      logger.info(TAG, "sendNotification", errorText(error));
    }
  }
}

export const backend = new BackendClient();
