import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AggregateConfig } from "../src/backend/types";
import { useAppState } from "../src/common/store";
import { useNotifications } from "../src/common/notifications";
import { config, installBridge, KNOWN, OZM_PROFILES, renderAt, resetStores, setupI18n } from "./support";

beforeAll(setupI18n);
beforeEach(() => {
  resetStores();
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__MORVANE__;
});

const ALPHA_START = "https://alpha.us-west-2.morvanecloud.ozm.com/?lng=en";

function bridgeFor(cfg: AggregateConfig, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return installBridge({
    get_qvlt_config: () => structuredClone(cfg),
    get_ozm_profiles: () => ({ profiles: OZM_PROFILES }),
    reset_ui: () => null,
    launch_portal: () => new Promise(() => {}),
    set_start_animation: () => null,
    ...extra,
  });
}

// Every fetch answers with a video; the URLs asked for, in order.
function stubVideoFetch() {
  const fetched: string[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) => {
      fetched.push(url);
      return { ok: true, status: 200, blob: async () => new Blob(["v"], { type: "video/mp4" }) };
    }),
  );
  URL.createObjectURL = vi.fn(() => "blob:morvane-app://localhost/1");
  URL.revokeObjectURL = vi.fn();
  return fetched;
}

const autoSignIn = (runtime = {}) =>
  config(runtime, { profiles: KNOWN, mostRecentProfile: "alpha-us-west-2", autoLoginToRecentProfile: true });

describe("home page", () => {
  it("goes straight to the wizard when there is no profile", async () => {
    const bridge = bridgeFor(config({}, { profiles: {} }));
    renderAt("/?lng=en");
    expect(await screen.findByTestId("create-profile-page")).toBeInTheDocument();
    expect(window.location.pathname + window.location.search).toBe("/create-profile?lng=en");
    expect(bridge.calls("reset_ui")).toEqual([{ input: { credsExpired: false } }]);
    expect(bridge.calls("launch_portal")).toEqual([]);
  });

  it("with the start animation and no profile, starts only the wizard's video", async () => {
    vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
    const fetched = stubVideoFetch();
    bridgeFor(config({ playStartAnimation: true }, { profiles: {}, playFirstStartAnimation: true }));
    renderAt("/?lng=en");
    expect(await screen.findByTestId("create-profile-page")).toBeInTheDocument();
    expect(await screen.findByTestId("start-animation-video")).toBeInTheDocument();
    expect(fetched).toEqual(["/morvane-cloud-long.mp4"]);
  });

  it("goes to the wizard when the program has no settings part", async () => {
    bridgeFor(config({}, null));
    renderAt("/?lng=en");
    expect(await screen.findByTestId("create-profile-page")).toBeInTheDocument();
  });

  it("signs in to the most recent profile automatically, at the monitor's origin", async () => {
    const bridge = bridgeFor(autoSignIn());
    renderAt("/?lng=en");
    await waitFor(() => expect(bridge.calls("launch_portal")).toHaveLength(1));
    expect(bridge.calls("launch_portal")[0]).toEqual({
      input: { url: ALPHA_START, profileName: "alpha-us-west-2", useAsDefaultMorvaneProfile: false, profileIsLocal: false },
    });
    // The reset comes first, so the launch sees a clean run state.
    const order = bridge.invoke.mock.calls.map((c) => c[0]);
    expect(order.indexOf("reset_ui")).toBeLessThan(order.indexOf("launch_portal"));
  });

  it("prefers the profile named for this run over the most recent one", async () => {
    const cfg = config({ autologinProfileName: "beta-eu-west-1" }, { profiles: KNOWN, mostRecentProfile: "alpha-us-west-2" });
    const bridge = bridgeFor(cfg);
    renderAt("/?lng=en");
    await waitFor(() => expect(bridge.calls("launch_portal")).toHaveLength(1));
    expect(bridge.calls("launch_portal")[0]).toMatchObject({
      input: { url: "https://beta.eu-west-1.morvanecloud.ozm.com/?lng=en", profileName: "beta-eu-west-1" },
    });
  });

  it("with autologin=false selects the profile but does not launch", async () => {
    const bridge = bridgeFor(autoSignIn());
    renderAt("/?lng=en&autologin=false");
    expect(await screen.findByTestId("home-page")).toBeInTheDocument();
    expect(screen.getByTestId("profile-select")).toHaveValue("alpha-us-west-2");
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.calls("launch_portal")).toEqual([]);
  });

  it("does not launch when automatic sign-in is off", async () => {
    const bridge = bridgeFor(config({}, { profiles: KNOWN, mostRecentProfile: "beta-eu-west-1" }));
    renderAt("/?lng=en");
    expect(await screen.findByTestId("profile-select")).toHaveValue("beta-eu-west-1");
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.calls("launch_portal")).toEqual([]);
  });

  it("reports expired credentials: notification bar, system notification and a reset that says so", async () => {
    const bridge = bridgeFor(autoSignIn(), {
      "framework:notification_permission": () => "granted",
      "framework:notify": () => null,
    });
    renderAt("/?lng=en&credentialexpired=true&autologin=false");
    expect(await screen.findByTestId("notification-credentialExpired")).toHaveTextContent(
      "Your Morvane Cloud monitor credentials have expired",
    );
    expect(bridge.calls("reset_ui")).toEqual([{ input: { credsExpired: true } }]);
    await waitFor(() =>
      expect(bridge.calls("framework:notify")).toEqual([
        {
          title: "Your Morvane Cloud monitor credentials have expired",
          body: "Login with your Morvane Cloud monitor profile to proceed.",
        },
      ]),
    );
  });

  it("launches with the default box when Next is pressed, and shows a failed launch", async () => {
    const user = userEvent.setup({ delay: null });
    const bridge = bridgeFor(config({ defaultMorvaneProfile: "alpha-us-west-2" }, { profiles: KNOWN, mostRecentProfile: "alpha-us-west-2" }), {
      launch_portal: () => {
        throw "Invalid Morvane Cloud URL";
      },
    });
    renderAt("/?lng=en");
    const box = await screen.findByTestId("home-default-profile-checkbox");
    expect(box).toBeChecked();
    await user.click(screen.getByTestId("home-next-button"));
    await waitFor(() => expect(bridge.calls("launch_portal")).toHaveLength(1));
    expect(bridge.calls("launch_portal")[0]).toMatchObject({ input: { useAsDefaultMorvaneProfile: true } });
    expect(await screen.findByTestId("notification-studioLaunchFailed")).toHaveTextContent(
      "Invalid Morvane Cloud URL associated to this profile.",
    );
    // The button is usable again after the failure.
    await waitFor(() => expect(screen.getByTestId("home-next-button")).not.toHaveAttribute("data-loading"));
    await user.click(screen.getByTestId("dismiss-studioLaunchFailed"));
    expect(useNotifications.getState().items).toEqual([]);
  });

  it("without the certificate bundle shows the banner and keeps Next disabled", async () => {
    bridgeFor(config({ caCertsExist: false, isSnapDefaultBrowser: true }, { profiles: KNOWN }));
    renderAt("/?lng=en");
    expect(await screen.findByTestId("ca-certs-banner")).toHaveTextContent("/etc/ssl/certs/ca-certificates.crt");
    expect(screen.getByTestId("ca-certs-banner")).toHaveTextContent(
      "`ln -sf /etc/ssl/certs/ca-bundle.crt /etc/ssl/certs/ca-certificates.crt`",
    );
    expect(screen.getByTestId("browser-banner")).toHaveTextContent("Unsupported browser");
    expect(screen.getByTestId("home-next-button")).toBeDisabled();
  });

  it("loads again when the settings dialog closes after a change", async () => {
    const bridge = bridgeFor(config({}, { profiles: KNOWN }));
    renderAt("/?lng=en");
    await screen.findByTestId("home-page");
    const before = bridge.calls("get_ozm_profiles").length;
    act(() => useAppState.getState().raiseSettingsChanged());
    await waitFor(() => expect(bridge.calls("get_ozm_profiles").length).toBe(before + 1));
  });

  it("with the start animation, launches only after the fade-out", async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockResolvedValue(undefined);
    const fetched = stubVideoFetch();
    const bridge = bridgeFor(autoSignIn({ playStartAnimation: true }));
    renderAt("/?lng=en");
    const video = (await screen.findByTestId("start-animation-video")) as HTMLVideoElement;
    expect(fetched).toEqual(["/morvane-cloud-long.mp4"]);
    expect(video.querySelector("source")).toHaveAttribute("src", "blob:morvane-app://localhost/1");
    await screen.findByTestId("home-page");
    expect(bridge.calls("launch_portal")).toEqual([]);

    vi.useFakeTimers({ shouldAdvanceTime: true });
    await act(async () => {
      fireEvent.canPlay(video);
    });
    expect(play).toHaveBeenCalledTimes(1);
    await act(async () => {
      fireEvent.ended(video);
    });
    expect(bridge.calls("launch_portal")).toEqual([]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
    });
    expect(screen.queryByTestId("start-animation")).not.toBeInTheDocument();
    expect(bridge.calls("set_start_animation")).toEqual([{ input: { playStartAnimation: false } }]);
    await waitFor(() => expect(bridge.calls("launch_portal")).toHaveLength(1));
    expect(bridge.calls("launch_portal")[0]).toMatchObject({ input: { url: ALPHA_START, useAsDefaultMorvaneProfile: false } });
  });
});
