// The records the program's commands exchange with the pages.

export type ConnectionState = "Disconnected" | "Offline" | "Online" | { Connected: string };

export interface MonitorConfig {
  id: string;
  url: string;
  name: string;
}

export interface VORNConfig {
  profiles: Record<string, MonitorConfig>;
  mostRecentProfile: string | null;
  autoLoginToRecentProfile: boolean;
  appInstanceId: string;
  enableTelemetry: boolean;
  enableUpdates: boolean;
  enableJobdownloadOverwriteFiles: boolean;
  playFirstStartAnimation: boolean;
  preferredLocale: string | null;
}

export interface RuntimeConfig {
  hasWrittenProfileToOzmConfig: boolean;
  configFilePath: string;
  connectionState: ConnectionState;
  profileName: string;
  useAsDefaultMorvaneProfile: boolean | null;
  defaultMorvaneProfile: string | null;
  logFilePath: string;
  autologinProfileName: string | null;
  shouldMinimizeAfterLogin: boolean;
  isDev: boolean;
  startUrl: string | null;
  features: string[];
  useSystemBrowserForLogin: boolean;
  desktopBaseUrl: string | null;
  pkceCodeVerifier: string | null;
  telemetryUserType: string;
  caCertsExist: boolean;
  morvaneCliConfig: { exist: boolean; version: string | null };
  playStartAnimation: boolean;
  isSnapDefaultBrowser: boolean;
  profileIsLocal: boolean;
  defaultLocale: string | null;
}

export interface AggregateConfig {
  runtime: RuntimeConfig;
  // Absent only when the program answers with a partial record.
  disk?: VORNConfig | null;
}

export interface OZMProfile {
  name: string;
  monitorId: string | null;
  region: string | null;
  userId?: string | null;
  identityStoreId?: string | null;
}

export interface GetOZMProfilesOutput {
  profiles: OZMProfile[];
}

export interface NetworkStatus {
  status: "online" | "offline" | string;
  url: string;
}

export interface ApplicationSettings {
  enableTelemetry: boolean;
  enableUpdates: boolean;
  enableJobdownloadOverwriteFiles: boolean;
  preferredLocale: string;
}

export interface ProfileOption {
  value: string;
  label: string;
  description?: string;
  labelTag?: string;
  disabled?: boolean;
}
