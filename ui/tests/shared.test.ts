import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { homePath, monitorHostInfo, nextElementId, queryIs, setElementIdCounter, urlLengthOk, wizardPath } from "../src/common/helpers";
import i18n, { onLocaleChanged } from "../src/common/i18n";
import { launch, launchUrl } from "../src/common/launch";
import { MAX_NOTIFICATIONS, putNotification, useNotifications } from "../src/common/notifications";
import { useAppState } from "../src/common/store";
import { profileOptions } from "../src/common/useConfiguration";
import { installViewSourceBlocker } from "../src/common/keyboard";
import { config, installBridge, KNOWN, OZM_PROFILES, resetStores, setupI18n } from "./support";

beforeAll(setupI18n);
beforeEach(async () => {
  resetStores();
  localStorage.clear();
  await i18n.changeLanguage("en");
});
afterEach(() => vi.restoreAllMocks());

describe("URL length rule", () => {
  it.each([
    [65219, true],
    [65220, false],
    [0, true],
  ])("a URL of %i characters passes: %s", (length, ok) => {
    expect(urlLengthOk("h".repeat(length))).toBe(ok);
  });
});

describe("monitor host information", () => {
  it.each([
    ["http://localhost:8080/x", { name: "localhost", region: "us-west-2", stage: "gamma" }],
    ["https://acme.us-west-2.morvanecloud.ozm.com", { name: "acme", region: "us-west-2", stage: "morvanecloud" }],
    ["https://acme.eu-central-1.beta.morvanecloud.ozm.com", { name: "acme", region: "eu-central-1", stage: "beta" }],
    ["https://acme.studio.ap-south-1.example.com", { name: "acme", region: "ap-south-1", stage: "prod" }],
  ])("%s", (url, info) => {
    expect(monitorHostInfo(new URL(url))).toEqual(info);
  });
});

describe("paths and query", () => {
  it("carries the current language", async () => {
    await i18n.changeLanguage("ja");
    expect(homePath()).toBe("/?lng=ja");
    expect(wizardPath()).toBe("/create-profile?lng=ja");
  });

  it("matches a query parameter only on its exact value", () => {
    expect(queryIs("autologin", "false", "?autologin=false&lng=en")).toBe(true);
    expect(queryIs("autologin", "false", "?autologin=False")).toBe(false);
    expect(queryIs("autologin", "false", "?lng=en")).toBe(false);
  });

  it("numbers element ids and wraps after the largest safe integer", () => {
    setElementIdCounter(Number.MAX_SAFE_INTEGER);
    expect(nextElementId()).toBe("YVB-" + Number.MAX_SAFE_INTEGER);
    expect(nextElementId("tab")).toBe("tab-0");
    expect(nextElementId()).toBe("YVB-1");
  });
});

describe("notification store", () => {
  const put = (label: string) => putNotification(label, { type: "error", header: label, content: "" });
  const labels = () => useNotifications.getState().items.map((n) => n.label);

  it("keeps the newest four: a sixth removes the two oldest", () => {
    ["a", "b", "c", "d", "e", "f"].forEach(put);
    expect(labels()).toEqual(["c", "d", "e", "f"]);
    expect(MAX_NOTIFICATIONS).toBe(4);
  });

  it("moves a label put again to the end, with its new content", () => {
    ["a", "b", "c"].forEach(put);
    putNotification("a", { type: "warning", header: "again", content: "x" });
    expect(labels()).toEqual(["b", "c", "a"]);
    expect(useNotifications.getState().items[2]).toMatchObject({ header: "again", type: "warning" });
  });

  it.each([
    ["info", false, true],
    ["success", true, false],
    ["warning", true, false],
    ["error", true, false],
  ] as const)("%s: dismissible %s, loading %s", (type, dismissible, loading) => {
    putNotification("x", { type, header: "h", content: "c" });
    expect(useNotifications.getState().items[0]).toMatchObject({ dismissible, loading });
  });

  it("dismissing removes only that notification", () => {
    ["a", "b"].forEach(put);
    useNotifications.getState().dismiss("a");
    expect(labels()).toEqual(["b"]);
  });
});

describe("global state", () => {
  it("logs each change with old and new value when console logging is on", () => {
    localStorage.setItem("logger", "1");
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    useAppState.getState().setShowSettings(true);
    useAppState.getState().raiseSettingsChanged();
    expect(info.mock.calls.map((c) => c[0])).toEqual([
      "[Info] common.printState: State Changed: showSettings => newValue:true oldValue:false",
      "[Info] common.printState: State Changed: isSettingsChanged => newValue:1 oldValue:0",
    ]);
  });

  it("writes no information lines without the logger key", () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    useAppState.getState().setShowSettings(true);
    expect(info).not.toHaveBeenCalled();
  });
});

describe("profile options", () => {
  const withLocal = (features: string[]) => config({ features }, { profiles: KNOWN });
  const profiles = [
    ...OZM_PROFILES,
    { name: "no-monitor", monitorId: null, region: "us-east-1" },
    { name: "no-monitor-no-region", monitorId: null, region: null },
    { name: "unknown-monitor", monitorId: "monitor-9", region: "us-east-1" },
  ];

  it("lists only profiles with a monitor id and a settings entry", () => {
    const options = profileOptions(withLocal(["settingsv1"]), profiles);
    expect(options).toEqual([
      { value: KNOWN["alpha-us-west-2"].url, label: "alpha-us-west-2", description: "Monitor: alpha - monitor-1a2b", labelTag: "us-west-2" },
      { value: KNOWN["beta-eu-west-1"].url, label: "beta-eu-west-1", description: "Monitor: beta - monitor-3c4d", labelTag: "eu-west-1" },
    ]);
  });

  it("adds local profiles, disabled without a region, with the local-credentials feature", () => {
    const options = profileOptions(withLocal(["local-credentials"]), profiles);
    expect(options.slice(2)).toEqual([
      { value: "LOCAL", label: "no-monitor", description: "Local Profile", labelTag: "us-east-1", disabled: false },
      { value: "LOCAL", label: "no-monitor-no-region", description: "Local Profile - Please configure a region for this profile", labelTag: undefined, disabled: true },
      { value: "LOCAL", label: "unknown-monitor", description: "Local Profile", labelTag: "us-east-1", disabled: false },
    ]);
  });

  it("lists nothing when the settings part is missing", () => {
    expect(profileOptions(config({}, null), OZM_PROFILES)).toEqual([]);
  });
});

describe("launch", () => {
  it.each([
    ["https://alpha.us-west-2.morvanecloud.ozm.com/jobs/42?tab=logs#x", "https://alpha.us-west-2.morvanecloud.ozm.com/?lng=de"],
    ["http://localhost:3000/dev?lng=xx", "http://localhost:3000/dev?lng=xx"],
    ["LOCAL", "https://local.eu-west-1.morvanecloud.ozm.com/?lng=de"],
  ])("%s starts at %s", async (value, expected) => {
    await i18n.changeLanguage("de");
    expect(launchUrl(value, "eu-west-1")).toBe(expected);
  });

  it("tells the program whether the profile is local", async () => {
    const bridge = installBridge({ launch_portal: () => new Promise(() => {}) });
    void launch("LOCAL", "dev", "us-east-1", true);
    await vi.waitFor(() => expect(bridge.calls("launch_portal")).toHaveLength(1));
    expect(bridge.calls("launch_portal")[0]).toEqual({
      input: { url: "https://local.us-east-1.morvanecloud.ozm.com/?lng=en", profileName: "dev", useAsDefaultMorvaneProfile: true, profileIsLocal: true },
    });
  });

  it("never settles once the program took the launch", async () => {
    installBridge({ launch_portal: () => null });
    const settled = vi.fn();
    void launch(KNOWN["alpha-us-west-2"].url, "alpha-us-west-2", "us-west-2", false).then(settled);
    await new Promise((r) => setTimeout(r, 20));
    expect(settled).not.toHaveBeenCalled();
  });

  it("reports a failure in the notification bar and returns false", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    installBridge({
      launch_portal: () => {
        throw "Invalid Morvane Cloud URL";
      },
    });
    await expect(launch("https://x.y.z/", "p", undefined, false)).resolves.toBe(false);
    expect(useNotifications.getState().items).toEqual([
      expect.objectContaining({
        label: "studioLaunchFailed",
        type: "error",
        header: "Unable to login into Morvane Cloud.",
        content: "Invalid Morvane Cloud URL associated to this profile.",
      }),
    ]);
  });
});

describe("language events", () => {
  it("switches to the announced language and ignores the current one", async () => {
    const change = vi.spyOn(i18n, "changeLanguage");
    onLocaleChanged({ locale: "en" });
    expect(change).not.toHaveBeenCalled();
    onLocaleChanged({ locale: "fr" });
    expect(change).toHaveBeenCalledWith("fr");
    await vi.waitFor(() => expect(i18n.language).toBe("fr"));
    expect(i18n.t("buttons.settings")).not.toBe("Settings");
  });

  it("inserts values unescaped, trimming the blanks inside the braces", () => {
    expect(i18n.t("errors.error-message", { message: "a <b> & 'c'" })).toBe("a <b> & 'c'");
  });
});

describe("view-source shortcut", () => {
  it("swallows Ctrl+U and nothing else", () => {
    const stop = installViewSourceBlocker(document);
    const ctrlU = new KeyboardEvent("keydown", { key: "u", ctrlKey: true, cancelable: true, bubbles: true });
    const plainU = new KeyboardEvent("keydown", { key: "u", cancelable: true, bubbles: true });
    document.body.dispatchEvent(ctrlU);
    document.body.dispatchEvent(plainU);
    stop();
    expect(ctrlU.defaultPrevented).toBe(true);
    expect(plainU.defaultPrevented).toBe(false);
  });
});

