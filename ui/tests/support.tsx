// A stand-in for the program's bridge, the app rendered at a path, and
// configuration records to feed it.

import { render } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { BrowserRouter } from "react-router";
import { vi } from "vitest";
import { AppRoutes, Providers, Shell } from "../src/App";
import type { AggregateConfig, OZMProfile, RuntimeConfig, VORNConfig } from "../src/backend/types";
import i18n, { initI18n } from "../src/common/i18n";
import { useNotifications } from "../src/common/notifications";
import { DEFAULT_APPLICATION_SETTINGS, useAppState } from "../src/common/store";

export const LANGUAGE_CODES = ["de", "en", "es", "fr", "id", "it", "ja", "ko", "pt-BR", "tr", "zh-CN", "zh-TW"];

export function languageFile(code: string): Record<string, unknown> {
  return JSON.parse(readFileSync(join(process.cwd(), "public", `${code}.json`), "utf8"));
}

let ready: Promise<unknown> | undefined;
export async function setupI18n(): Promise<void> {
  ready ??= initI18n({
    resources: Object.fromEntries(LANGUAGE_CODES.map((c) => [c, { translation: languageFile(c) }])),
    debug: false,
  });
  await ready;
  await i18n.changeLanguage("en");
}

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  invoke: ReturnType<typeof vi.fn>;
  // The argument objects of every call of one command, in order.
  calls(name: string): Record<string, unknown>[];
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
}

// Unknown commands fail as the program answers them. A handler that throws
// makes the call fail with what it threw.
export function installBridge(handlers: Record<string, Handler>): FakeBridge {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    const handler = handlers[name];
    if (!handler) throw `command ${name} not found`;
    return handler(args);
  });
  window.__MORVANE__ = {
    invoke,
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  return {
    invoke,
    calls: (name) => invoke.mock.calls.filter((c) => c[0] === name).map((c) => c[1] ?? {}),
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h(payload)),
    listeners: (event) => listeners.get(event)?.size ?? 0,
  };
}

export function runtime(overrides: Partial<RuntimeConfig> = {}): RuntimeConfig {
  return {
    hasWrittenProfileToOzmConfig: false,
    configFilePath: "settings.json",
    connectionState: "Disconnected",
    profileName: "",
    useAsDefaultMorvaneProfile: null,
    defaultMorvaneProfile: null,
    logFilePath: "run.log",
    autologinProfileName: null,
    shouldMinimizeAfterLogin: false,
    isDev: false,
    startUrl: null,
    features: ["jobdownload", "jobdownload-overwrite", "settingsv1", "download", "openfolder", "localization"],
    useSystemBrowserForLogin: true,
    desktopBaseUrl: "morvane://localhost/",
    pkceCodeVerifier: null,
    telemetryUserType: "customers",
    caCertsExist: true,
    morvaneCliConfig: { exist: true, version: "bundled" },
    playStartAnimation: false,
    isSnapDefaultBrowser: false,
    profileIsLocal: false,
    defaultLocale: "en",
    ...overrides,
  };
}

export function disk(overrides: Partial<VORNConfig> = {}): VORNConfig {
  return {
    profiles: {},
    mostRecentProfile: null,
    autoLoginToRecentProfile: false,
    appInstanceId: "0d7c5b0e-8f43-4b4e-9a59-1f0e8e3c2a11",
    enableTelemetry: true,
    enableUpdates: true,
    enableJobdownloadOverwriteFiles: true,
    playFirstStartAnimation: true,
    preferredLocale: "en",
    ...overrides,
  };
}

export function config(r: Partial<RuntimeConfig> = {}, d: Partial<VORNConfig> | null = {}): AggregateConfig {
  return { runtime: runtime(r), disk: d === null ? null : disk(d) };
}

// Two monitors the program knows, as both files list them.
export const ALPHA = { id: "monitor-1a2b", url: "https://alpha.us-west-2.morvanecloud.ozm.com/jobs?x=1", name: "alpha" };
export const BETA = { id: "monitor-3c4d", url: "https://beta.eu-west-1.morvanecloud.ozm.com/", name: "beta" };
export const OZM_PROFILES: OZMProfile[] = [
  { name: "alpha-us-west-2", monitorId: ALPHA.id, region: "us-west-2", userId: null, identityStoreId: null },
  { name: "beta-eu-west-1", monitorId: BETA.id, region: "eu-west-1", userId: null, identityStoreId: null },
];
export const KNOWN = { "alpha-us-west-2": ALPHA, "beta-eu-west-1": BETA };

export function resetStores(): void {
  useNotifications.getState().clear();
  useAppState.setState({
    showSettings: false,
    isSettingsChanged: 0,
    applicationSettings: { ...DEFAULT_APPLICATION_SETTINGS },
  });
}

export function renderAt(path: string) {
  window.history.pushState({}, "", path);
  return render(
    <Providers>
      <BrowserRouter>
        <Shell>
          <AppRoutes />
        </Shell>
      </BrowserRouter>
    </Providers>,
  );
}

// A promise whose settling the test controls.
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
