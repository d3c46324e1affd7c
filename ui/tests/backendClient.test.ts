import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BackendClient } from "../src/backend/BackendClient";
import { installBridge } from "./support";

const client = new BackendClient();
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  errors.mockRestore();
  delete window.__MORVANE__;
});

// Each method: the exact command name and argument object it sends.
const CALLS: { name: string; call: () => Promise<unknown>; command: string; args: Record<string, unknown> }[] = [
  { name: "getQVLTConfig", call: () => client.getQVLTConfig(), command: "get_qvlt_config", args: { input: { placeholder: null } } },
  { name: "getOZMProfiles", call: () => client.getOZMProfiles(), command: "get_ozm_profiles", args: {} },
  {
    name: "isURLTrusted",
    call: () => client.isURLTrusted("https://a.us-west-2.morvanecloud.ozm.com/x"),
    command: "is_url_trusted",
    args: { input: { url: "https://a.us-west-2.morvanecloud.ozm.com/x" } },
  },
  {
    name: "launchPortal with every flag",
    call: () => client.launchPortal("https://m/", "p1", true, true),
    command: "launch_portal",
    args: { input: { url: "https://m/", profileName: "p1", useAsDefaultMorvaneProfile: true, profileIsLocal: true } },
  },
  {
    name: "launchPortal without flags",
    call: () => client.launchPortal("https://m/", "p1"),
    command: "launch_portal",
    args: { input: { url: "https://m/", profileName: "p1", useAsDefaultMorvaneProfile: false, profileIsLocal: false } },
  },
  { name: "resetUI", call: () => client.resetUI(true), command: "reset_ui", args: { input: { credsExpired: true } } },
  { name: "validateStudio", call: () => client.validateStudio("https://m/"), command: "validate_studio", args: { input: { url: "https://m/" } } },
  { name: "deleteQVLTProfile", call: () => client.deleteQVLTProfile("p1"), command: "delete_qvlt_profile", args: { profileName: "p1" } },
  {
    name: "updateQVLTProfileSettings",
    call: () => client.updateQVLTProfileSettings("p1", true, false),
    command: "update_qvlt_profile_settings",
    args: { input: { profileName: "p1", isAutoLogin: true, isDefaultMorvaneProfile: false } },
  },
  {
    name: "updateQVLTApplicationSettings",
    call: () =>
      client.updateQVLTApplicationSettings({
        enableTelemetry: true,
        enableUpdates: false,
        enableJobdownloadOverwriteFiles: true,
        preferredLocale: "de",
      }),
    command: "update_qvlt_application_settings",
    args: { input: { enableTelemetry: true, enableUpdates: false, enableJobdownloadOverwriteFiles: true, preferredLocale: "de" } },
  },
  { name: "checkNetworkStatus", call: () => client.checkNetworkStatus(), command: "check_network_status", args: {} },
  {
    name: "setStartAnimation",
    call: () => client.setStartAnimation({ playStartAnimation: false }),
    command: "set_start_animation",
    args: { input: { playStartAnimation: false } },
  },
];

describe("BackendClient commands", () => {
  it.each(CALLS)("$name sends $command with its exact arguments", async ({ call, command, args }) => {
    const bridge = installBridge({ [command]: () => null });
    await call();
    expect(bridge.invoke).toHaveBeenCalledTimes(1);
    expect(bridge.invoke.mock.calls[0][0]).toBe(command);
    // toStrictEqual: no extra keys, and the non-wrapped profileName stays at the top.
    expect(bridge.invoke.mock.calls[0][1]).toStrictEqual(args);
  });

  it("isURLTrusted returns the parsed URL after the program accepts it", async () => {
    installBridge({ is_url_trusted: () => null });
    const url = await client.isURLTrusted("https://Alpha.us-west-2.morvanecloud.ozm.com:443/a?b=1");
    expect(url.hostname).toBe("alpha.us-west-2.morvanecloud.ozm.com");
  });

  it("returns the command's answer", async () => {
    installBridge({ check_network_status: () => ({ status: "online", url: "https://m/" }) });
    await expect(client.checkNetworkStatus()).resolves.toEqual({ status: "online", url: "https://m/" });
  });
});

// Each failing method: the console line it writes, and that the failure reaches the caller.
const FAILURES: { name: string; call: () => Promise<unknown>; command: string; line: string | null }[] = [
  { name: "getQVLTConfig", call: () => client.getQVLTConfig(), command: "get_qvlt_config", line: '[Error] BackendClient.getQVLTConfig: Failed to call command get_qvlt_config "boom"' },
  { name: "getOZMProfiles", call: () => client.getOZMProfiles(), command: "get_ozm_profiles", line: '[Error] BackendClient.getOZMProfiles: Failed to call command GetOZMProfiles "boom"' },
  { name: "isURLTrusted", call: () => client.isURLTrusted("https://m/"), command: "is_url_trusted", line: null },
  { name: "launchPortal", call: () => client.launchPortal("https://m/", "p"), command: "launch_portal", line: "[Error] BackendClient.launchPortal: Failed to call command launchPortal, boom" },
  { name: "resetUI", call: () => client.resetUI(false), command: "reset_ui", line: null },
  { name: "validateStudio", call: () => client.validateStudio("https://m/"), command: "validate_studio", line: "[Error] BackendClient.validateStudio: Failed to call command ValidateStudio, boom" },
  { name: "deleteQVLTProfile", call: () => client.deleteQVLTProfile("p9"), command: "delete_qvlt_profile", line: "[Error] BackendClient.deleteQVLTProfile: Failed to delete profile p9, boom" },
  {
    name: "updateQVLTProfileSettings",
    call: () => client.updateQVLTProfileSettings("p9", false, false),
    command: "update_qvlt_profile_settings",
    line: "[Error] BackendClient.updateQVLTProfileSettings: Failed to update profile settings for p9, boom",
  },
  {
    name: "updateQVLTApplicationSettings",
    call: () =>
      client.updateQVLTApplicationSettings({ enableTelemetry: false, enableUpdates: false, enableJobdownloadOverwriteFiles: false, preferredLocale: "default" }),
    command: "update_qvlt_application_settings",
    line: "[Error] BackendClient.updateQVLTApplicationSettings: Failed to update application settings. boom",
  },
  { name: "checkNetworkStatus", call: () => client.checkNetworkStatus(), command: "check_network_status", line: "[Error] BackendClient.checkNetworkStatus: Failed to call command checkNetworkStatus, boom" },
];

describe("BackendClient failures", () => {
  it.each(FAILURES)("$name passes the program's error on", async ({ call, command, line }) => {
    installBridge({
      [command]: () => {
        throw "boom";
      },
    });
    await expect(call()).rejects.toBe("boom");
    const lines = errors.mock.calls.map((c: unknown[]) => c[0]);
    if (line === null) expect(lines).toEqual([]);
    else expect(lines).toEqual([line]);
  });

  it("setStartAnimation only logs its failure", async () => {
    installBridge({
      set_start_animation: () => {
        throw "disk full";
      },
    });
    await expect(client.setStartAnimation({ playStartAnimation: false })).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith("[Error] BackendClient.setStartAnimation: ", "disk full");
  });

  it("fails every command when the program's bridge is missing", async () => {
    delete window.__MORVANE__;
    await expect(client.resetUI(false)).rejects.toMatch(/not available/);
  });
});

describe("sendNotification", () => {
  it("asks for the permission once and then shows the notification", async () => {
    const bridge = installBridge({
      "framework:notification_permission": () => "default",
      "framework:request_notification_permission": () => "granted",
      "framework:notify": () => null,
    });
    await client.sendNotification("Title", "Body");
    expect(bridge.calls("framework:notify")).toEqual([{ title: "Title", body: "Body" }]);
    expect(bridge.calls("framework:request_notification_permission")).toHaveLength(1);
  });

  it("shows nothing when the permission is refused, and does not fail", async () => {
    const bridge = installBridge({
      "framework:notification_permission": () => "denied",
      "framework:request_notification_permission": () => "denied",
      "framework:notify": () => null,
    });
    await expect(client.sendNotification("T", "B")).resolves.toBeUndefined();
    expect(bridge.calls("framework:notify")).toEqual([]);
  });
});
