import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { Providers } from "../src/App";
import { ErrorBoundary } from "../src/components/ErrorBoundary";
import { windowNavigation } from "../src/common/navigation";
import { useNotifications } from "../src/common/notifications";
import { useAppState } from "../src/common/store";
import { RELEASE_NOTES, releaseNotesText } from "../src/content/releaseNotes";
import { installBridge, renderAt, resetStores, setupI18n } from "./support";

beforeAll(setupI18n);
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  resetStores();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__MORVANE__;
});

describe("offline page", () => {
  it("goes where the program says once the network is back", async () => {
    const go = vi.spyOn(windowNavigation, "goTo").mockImplementation(() => {});
    installBridge({ check_network_status: () => ({ status: "online", url: "https://acme.us-west-2.morvanecloud.ozm.com/" }) });
    renderAt("/offline");
    expect(screen.getByText("You are offline. Please check your internet connection.")).toBeInTheDocument();
    await userEvent.click(screen.getByTestId("offline-refresh-button"));
    await waitFor(() => expect(go).toHaveBeenCalledWith("https://acme.us-west-2.morvanecloud.ozm.com/"));
    expect(useNotifications.getState().items).toEqual([]);
  });

  it("says the network is still offline", async () => {
    const go = vi.spyOn(windowNavigation, "goTo").mockImplementation(() => {});
    installBridge({ check_network_status: () => ({ status: "offline", url: "/offline" }) });
    renderAt("/offline");
    await userEvent.click(screen.getByTestId("offline-refresh-button"));
    expect(await screen.findByTestId("notification-networkOffline")).toHaveTextContent(
      "Network offline" + "Please check your internet connection and refresh below.",
    );
    expect(go).not.toHaveBeenCalled();
  });

  it("shows nothing when the check itself fails", async () => {
    const go = vi.spyOn(windowNavigation, "goTo").mockImplementation(() => {});
    const bridge = installBridge({
      check_network_status: () => {
        throw "runtime gone";
      },
    });
    renderAt("/offline");
    await userEvent.click(screen.getByTestId("offline-refresh-button"));
    await waitFor(() => expect(bridge.calls("check_network_status")).toHaveLength(1));
    expect(useNotifications.getState().items).toEqual([]);
    expect(go).not.toHaveBeenCalled();
  });
});

describe("about, change log and legal notices", () => {
  it("about shows the version the framework reports", async () => {
    installBridge({ "framework:app_version": () => "1.1.7" });
    renderAt("/about");
    expect(await screen.findByText("Version: 1.1.7")).toBeInTheDocument();
    expect(screen.getByText("OZM Morvane Cloud monitor")).toBeInTheDocument();
  });

  it("the change log lists versions newest first as '-- version' and '- change'", () => {
    installBridge({});
    renderAt("/change-log");
    const text = screen.getByTestId("release-notes").textContent!;
    expect(text).toBe(releaseNotesText());
    const lines = text.split("\n").filter(Boolean);
    expect(lines[0]).toBe("-- " + RELEASE_NOTES[0].version);
    expect(lines.every((l) => l.startsWith("-- ") || l.startsWith("- "))).toBe(true);
    expect(screen.getByRole("heading", { name: "Change Log" })).toBeInTheDocument();
  });

  it("the legal notices carry the heading and the licences", () => {
    installBridge({});
    renderAt("/attributions");
    expect(screen.getByRole("heading", { name: "OZM Morvane Cloud monitor - Legal Notice" })).toBeInTheDocument();
    expect(screen.getByTestId("attributions-page")).toHaveTextContent(/react@\S+\s+MIT/);
  });
});

describe("shell", () => {
  it("opens the settings on the program's menu event, and stops listening when unmounted", async () => {
    const bridge = installBridge({ "framework:app_version": () => "1.1.7" });
    const view = renderAt("/about");
    expect(bridge.listeners("qvlt-settings-page")).toBe(1);
    bridge.emit("qvlt-settings-page", null);
    expect(useAppState.getState().showSettings).toBe(true);
    view.unmount();
    expect(bridge.listeners("qvlt-settings-page")).toBe(0);
  });

  it("replaces a page that throws with the error alert", () => {
    function Broken(): never {
      throw new Error("cannot read 'runtime'");
    }
    render(
      <Providers>
        <ErrorBoundary>
          <Broken />
        </ErrorBoundary>
      </Providers>,
    );
    const alert = screen.getByTestId("error-boundary");
    expect(alert).toHaveTextContent("Unknown exception");
    expect(alert).toHaveTextContent("cannot read 'runtime'");
    expect(alert).toHaveTextContent("Restart Morvane Cloud monitor application.");
    expect(errors.mock.calls.some((c: unknown[]) => String(c[0]).startsWith("[Error] ErrorBoundary.componentDidCatch: "))).toBe(true);
  });
});
