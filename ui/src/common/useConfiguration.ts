// The profile drop-down's options, built from the program's configuration
// and the cloud's shared profiles (both fetched at once).
//
//   const { config, options } = await getConfiguration();

import i18n from "i18next";
import { backend } from "../backend/BackendClient";
import type { AggregateConfig, OZMProfile, ProfileOption } from "../backend/types";
import { logger } from "./logger";

export const LOCAL_VALUE = "LOCAL";
const LOCAL_FEATURE = "local-credentials";

// `allowLocal` false leaves out local-credentials profiles whatever the
// features say (the settings dialog lists monitor profiles only).
export function profileOptions(config: AggregateConfig, profiles: OZMProfile[], allowLocal = true): ProfileOption[] {
  const local = allowLocal && (config.runtime?.features?.includes(LOCAL_FEATURE) ?? false);
  const known = config.disk?.profiles ?? {};
  const options: ProfileOption[] = [];
  for (const profile of profiles) {
    if (!profile.monitorId && !local) continue;
    const region = profile.region ?? undefined;
    const entry = Object.prototype.hasOwnProperty.call(known, profile.name) ? known[profile.name] : undefined;
    if (entry) {
      options.push({
        value: entry.url,
        label: profile.name,
        description: i18n.t("profiles.attributes.vorn-profile-description", {
          subdomain: entry.name,
          monitorId: entry.id,
        }),
        labelTag: region,
      });
    } else if (local) {
      options.push({
        value: LOCAL_VALUE,
        label: profile.name,
        description: region ? "Local Profile" : "Local Profile - Please configure a region for this profile",
        labelTag: region,
        disabled: !region,
      });
    }
  }
  return options;
}

export async function getConfiguration(): Promise<{ config: AggregateConfig; options: ProfileOption[] }> {
  const [config, ozm] = await Promise.all([backend.getQVLTConfig(), backend.getOZMProfiles()]);
  logger.info("useConfiguration", "getConfiguration", "AggregateCofig", config);
  logger.info("useConfiguration", "getConfiguration", "OZM Profiles", ozm);
  return { config, options: profileOptions(config, ozm?.profiles ?? []) };
}
