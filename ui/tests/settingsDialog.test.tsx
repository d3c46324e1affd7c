import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AggregateConfig } from "../src/backend/types";
import i18n, { listenForLocaleChanges } from "../src/common/i18n";
import { useAppState } from "../src/common/store";
import { RESULT_MS, SAVING_MS, tabForKey } from "../src/settings/SettingsDialog";
import { config, installBridge, KNOWN, OZM_PROFILES, renderAt, resetStores, setupI18n } from "./support";

beforeAll(setupI18n);
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(async () => {
  resetStores();
  localStorage.clear();
  await i18n.changeLanguage("en");
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__MORVANE__;
});

type Handlers = Record<string, (a: Record<string, unknown>) => unknown>;

const BASE = config(
  { defaultMorvaneProfile: "beta-eu-west-1", autologinProfileName: "alpha-us-west-2" },
  { profiles: KNOWN, mostRecentProfile: "alpha-us-west-2", autoLoginToRecentProfile: true, enableTelemetry: true, enableUpdates: false },
);

// The home page without automatic sign-in, with the dialog opened by the
// program's menu event.
async function openSettings(cfg: AggregateConfig = BASE, extra: Handlers = {}, page = "home") {
  const bridge = installBridge({
    get_qvlt_config: () => structuredClone(cfg),
    get_ozm_profiles: () => ({ profiles: OZM_PROFILES }),
    reset_ui: () => null,
    launch_portal: () => new Promise(() => {}),
    update_qvlt_application_settings: () => null,
    update_qvlt_profile_settings: () => null,
    delete_qvlt_profile: () => null,
    ...extra,
  });
  renderAt(page === "home" ? "/?lng=en&autologin=false" : "/create-profile?lng=en");
  await screen.findByTestId(page === "home" ? "home-page" : "create-profile-page");
  act(() => bridge.emit("qvlt-settings-page", null));
  await screen.findByTestId("settings-tab-application");
  return { bridge, user: userEvent.setup({ delay: null }) };
}

const status = () => screen.getByTestId("settings-status");

describe("tab keys", () => {
  it.each([
    ["Tab", false, 0, 1],
    ["Tab", false, 2, null],
    ["Tab", true, 1, null],
    ["ArrowDown", false, 2, 0],
    ["ArrowRight", false, 0, 1],
    ["ArrowUp", false, 0, 2],
    ["ArrowLeft", false, 1, 0],
    ["Enter", false, 1, null],
  ] as const)("%s (shift %s) on tab %i goes to %s", (key, shift, index, expected) => {
    expect(tabForKey(key, shift, index, 3)).toBe(expected);
  });
});

describe("settings dialog", () => {
  it("opens from the header button too", async () => {
    const { user } = await openSettings();
    await user.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByTestId("settings-tab-application")).not.toBeInTheDocument());
    await user.click(screen.getByTestId("settings-button"));
    expect(await screen.findByTestId("settings-tab-application")).toBeInTheDocument();
  });

  it("shows the settings file's switches and saves one change with all four values", async () => {
    const { bridge, user } = await openSettings();
    await waitFor(() => expect(screen.getByTestId("setting-telemetry")).toBeChecked());
    expect(screen.getByTestId("setting-updates")).not.toBeChecked();
    expect(screen.getByTestId("setting-jobdownload-overwrite")).toBeChecked();

    await user.click(screen.getByTestId("setting-updates"));
    await waitFor(() => expect(bridge.calls("update_qvlt_application_settings")).toHaveLength(1));
    expect(bridge.calls("update_qvlt_application_settings")[0]).toEqual({
      input: { enableTelemetry: true, enableUpdates: true, enableJobdownloadOverwriteFiles: true, preferredLocale: "en" },
    });
    expect(await within(status()).findByText("Changes saved")).toBeInTheDocument();
    expect(screen.getByTestId("setting-updates")).toBeChecked();
  });

  it("a failed save shows the failure and the box keeps its value", async () => {
    const { user } = await openSettings(BASE, {
      update_qvlt_application_settings: () => {
        throw "Error writing config after updating application settings";
      },
    });
    await waitFor(() => expect(screen.getByTestId("setting-telemetry")).toBeChecked());
    await user.click(screen.getByTestId("setting-telemetry"));
    expect(await within(status()).findByText("Failed to save changes")).toBeInTheDocument();
    expect(screen.getByTestId("setting-telemetry")).toBeChecked();
    expect(useAppState.getState().applicationSettings.enableTelemetry).toBe(true);
    expect(errors).toHaveBeenCalledWith("[Error] ApplicationSettings.saveApplicationSettings: Failed to set application settings");
  });

  it("quick saves show one spinner and one result", async () => {
    let calls = 0;
    const { user } = await openSettings(BASE, {
      // The first save works, the second fails: only the first is shown.
      update_qvlt_application_settings: () => {
        calls += 1;
        if (calls > 1) throw "nope";
        return null;
      },
    });
    await waitFor(() => expect(screen.getByTestId("setting-telemetry")).toBeChecked());
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await user.click(screen.getByTestId("setting-updates"));
    await waitFor(() => expect(screen.getByTestId("settings-saving")).toBeInTheDocument());
    await user.click(screen.getByTestId("setting-telemetry"));
    await waitFor(() => expect(calls).toBe(2));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(SAVING_MS);
    });
    expect(within(status()).getByText("Changes saved")).toBeInTheDocument();
    expect(screen.queryByText("Failed to save changes")).not.toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(RESULT_MS);
    });
    expect(status()).toBeEmptyDOMElement();
  });

  it("closing after a change makes the page reload; closing without one does not", async () => {
    const { user } = await openSettings();
    await user.keyboard("{Escape}");
    await waitFor(() => expect(useAppState.getState().showSettings).toBe(false));
    expect(useAppState.getState().isSettingsChanged).toBe(0);

    await user.click(screen.getByTestId("settings-button"));
    await waitFor(() => expect(screen.getByTestId("setting-telemetry")).toBeChecked());
    await user.click(screen.getByTestId("setting-jobdownload-overwrite"));
    await within(status()).findByText("Changes saved");
    await user.keyboard("{Escape}");
    await waitFor(() => expect(useAppState.getState().isSettingsChanged).toBe(1));
  });

  it("moves through the tabs with the keys and keeps the last one on reopening", async () => {
    const { user } = await openSettings();
    const appTab = screen.getByTestId("settings-tab-application");
    appTab.focus();
    fireEvent.keyDown(appTab, { key: "ArrowUp" });
    expect(screen.getByTestId("settings-tab-language")).toHaveAttribute("aria-selected", "true");
    expect(screen.getByTestId("settings-tab-language")).toHaveFocus();
    fireEvent.keyDown(screen.getByTestId("settings-tab-language"), { key: "ArrowDown" });
    expect(appTab).toHaveAttribute("aria-selected", "true");
    fireEvent.keyDown(appTab, { key: "Tab" });
    expect(screen.getByTestId("settings-tab-profile")).toHaveAttribute("aria-selected", "true");

    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByTestId("settings-tab-profile")).not.toBeInTheDocument());
    await user.click(screen.getByTestId("settings-button"));
    expect(await screen.findByTestId("settings-tab-profile")).toHaveAttribute("aria-selected", "true");
  });
});

async function profileTab(bridgeCfg: AggregateConfig = BASE, extra: Handlers = {}, page = "home") {
  const opened = await openSettings(bridgeCfg, extra, page);
  await opened.user.click(screen.getByTestId("settings-tab-profile"));
  return opened;
}

async function chooseProfile(user: ReturnType<typeof userEvent.setup>, name: string) {
  const input = screen.getByTestId("profile-settings-select");
  await user.click(input);
  // The design system keeps dropdowns in the page; take the one this select controls.
  const listbox = await waitFor(() => document.getElementById(input.getAttribute("aria-controls") ?? "")!);
  const option = within(listbox).getAllByRole("option", { hidden: true }).find((o) => o.textContent?.startsWith(name));
  fireEvent.click(option!);
}

describe("profile tab", () => {
  it("starts at the most recent profile with its auto-sign-in and default boxes", async () => {
    await profileTab();
    await waitFor(() => expect(screen.getByTestId("profile-settings-select")).toHaveValue("alpha-us-west-2"));
    expect(screen.getByTestId("profile-monitor-url")).toHaveTextContent(KNOWN["alpha-us-west-2"].url);
    expect(screen.getByTestId("profile-autologin-checkbox")).toBeChecked();
    expect(screen.getByTestId("profile-default-checkbox")).not.toBeChecked();
  });

  it("without a most recent profile takes the first one and sets only the default box", async () => {
    await profileTab(config({ defaultMorvaneProfile: "alpha-us-west-2" }, { profiles: KNOWN, autoLoginToRecentProfile: true }));
    await waitFor(() => expect(screen.getByTestId("profile-settings-select")).toHaveValue("alpha-us-west-2"));
    expect(screen.getByTestId("profile-default-checkbox")).toBeChecked();
    expect(screen.getByTestId("profile-autologin-checkbox")).not.toBeChecked();
  });

  it("saves the boxes with the profile and follows the kept run state when switching", async () => {
    const { bridge, user } = await profileTab();
    await waitFor(() => expect(screen.getByTestId("profile-settings-select")).toHaveValue("alpha-us-west-2"));
    await user.click(screen.getByTestId("profile-default-checkbox"));
    await waitFor(() => expect(screen.getByTestId("profile-default-checkbox")).toBeChecked());
    expect(bridge.calls("update_qvlt_profile_settings")).toEqual([
      { input: { profileName: "alpha-us-west-2", isAutoLogin: true, isDefaultMorvaneProfile: true } },
    ]);

    // beta was the default before; the tab now knows alpha is.
    await chooseProfile(user, "beta-eu-west-1");
    expect(screen.getByTestId("profile-default-checkbox")).not.toBeChecked();
    expect(screen.getByTestId("profile-autologin-checkbox")).not.toBeChecked();
    await user.click(screen.getByTestId("profile-autologin-checkbox"));
    await waitFor(() => expect(screen.getByTestId("profile-autologin-checkbox")).toBeChecked());
    expect(bridge.calls("update_qvlt_profile_settings")[1]).toEqual({
      input: { profileName: "beta-eu-west-1", isAutoLogin: true, isDefaultMorvaneProfile: false },
    });
    await chooseProfile(user, "alpha-us-west-2");
    expect(screen.getByTestId("profile-default-checkbox")).toBeChecked();
    expect(screen.getByTestId("profile-autologin-checkbox")).not.toBeChecked();
  });

  it("a failed profile save leaves the box as it was", async () => {
    const { user } = await profileTab(BASE, {
      update_qvlt_profile_settings: () => {
        throw "Error updating Morvane Cloud config";
      },
    });
    await waitFor(() => expect(screen.getByTestId("profile-autologin-checkbox")).toBeChecked());
    await user.click(screen.getByTestId("profile-autologin-checkbox"));
    expect(await within(status()).findByText("Failed to save changes")).toBeInTheDocument();
    expect(screen.getByTestId("profile-autologin-checkbox")).toBeChecked();
  });

  it("deletes the profile after confirmation and selects the next one", async () => {
    const { bridge, user } = await profileTab();
    await waitFor(() => expect(screen.getByTestId("profile-settings-select")).toHaveValue("alpha-us-west-2"));
    await user.click(screen.getByTestId("delete-profile-button"));
    await user.click(await screen.findByTestId("delete-cancel-button"));
    expect(bridge.calls("delete_qvlt_profile")).toEqual([]);

    await user.click(screen.getByTestId("delete-profile-button"));
    await user.click(await screen.findByTestId("delete-confirm-button"));
    await waitFor(() => expect(bridge.calls("delete_qvlt_profile")).toEqual([{ profileName: "alpha-us-west-2" }]));
    await waitFor(() => expect(screen.getByTestId("profile-settings-select")).toHaveValue("beta-eu-west-1"));
    expect(screen.getByTestId("profile-default-checkbox")).toBeChecked();
    expect(await within(status()).findByText("Changes saved")).toBeInTheDocument();
  });

  it("keeps the profile when the deletion fails", async () => {
    const { user } = await profileTab(BASE, {
      delete_qvlt_profile: () => {
        throw "Error writing config file after deleting profile.";
      },
    });
    await waitFor(() => expect(screen.getByTestId("profile-settings-select")).toHaveValue("alpha-us-west-2"));
    await user.click(screen.getByTestId("delete-profile-button"));
    await user.click(await screen.findByTestId("delete-confirm-button"));
    expect(await within(status()).findByText("Failed to save changes")).toBeInTheDocument();
    expect(screen.getByTestId("profile-settings-select")).toHaveValue("alpha-us-west-2");
  });

  it("with no profile says so", async () => {
    // With no profile the home page hands over to the wizard, which has the dialog too.
    await profileTab(config({}, { profiles: {} }), {}, "wizard");
    expect(await screen.findByTestId("no-profiles")).toHaveTextContent("No active profiles");
  });

  it("logs a failed start", async () => {
    let first = true;
    await profileTab(BASE, {
      get_ozm_profiles: () => {
        // The home page's load works; the tab's fails.
        if (first) {
          first = false;
          return { profiles: OZM_PROFILES };
        }
        throw "Error parsing OZM Profiles";
      },
    });
    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith("[Error] ProfileSettings.initializeProfiles: Failed to initialize profiles, Error parsing OZM Profiles"),
    );
  });
});

describe("language tab", () => {
  async function languageTab(extra: Handlers = {}) {
    const opened = await openSettings(BASE, extra);
    await opened.user.click(screen.getByTestId("settings-tab-language"));
    return opened;
  }

  it("offers System default first, then the twelve languages by their own names", async () => {
    await languageTab();
    const labels = within(screen.getByTestId("language-select")).getAllByRole("option").map((o) => o.textContent);
    expect(labels).toEqual([
      "System default",
      "English",
      "Español",
      "Deutsch",
      "Français",
      "Bahasa Indonesia",
      "Italiano",
      "日本語",
      "한국어",
      "Português",
      "Türkçe",
      "中文(简体)",
      "中文(繁體)",
    ]);
  });

  it("sends System default while English shows, and nothing for the language already shown", async () => {
    const { bridge, user } = await languageTab();
    await waitFor(() => expect(screen.getByTestId("language-select")).toHaveValue("en"));
    await user.click(screen.getByTestId("language-confirm-button"));
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.calls("update_qvlt_application_settings")).toEqual([]);

    await user.selectOptions(screen.getByTestId("language-select"), "default");
    expect(bridge.calls("update_qvlt_application_settings")).toEqual([]);
    await user.click(screen.getByTestId("language-confirm-button"));
    await waitFor(() => expect(bridge.calls("update_qvlt_application_settings")).toHaveLength(1));
    expect(bridge.calls("update_qvlt_application_settings")[0]).toMatchObject({ input: { preferredLocale: "default" } });
  });

  it("switches the interface when the program announces the saved language", async () => {
    const { bridge, user } = await languageTab({
      update_qvlt_application_settings: (args) => {
        const locale = (args.input as { preferredLocale: string }).preferredLocale;
        setTimeout(() => bridge.emit("locale-changed", { locale }), 0);
        return null;
      },
    });
    const stop = listenForLocaleChanges();
    await user.selectOptions(screen.getByTestId("language-select"), "de");
    await user.click(screen.getByTestId("language-confirm-button"));
    expect(await screen.findByText("Sprache", { selector: "h4" })).toBeInTheDocument();
    expect(screen.getByTestId("settings-button")).toHaveTextContent("Einstellungen");
    expect(i18n.language).toBe("de");
    stop();
  });
});
