import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { AggregateConfig } from "../src/backend/types";
import { profileNameError } from "../src/pages/CreateProfilePage";
import { config, installBridge, KNOWN, OZM_PROFILES, renderAt, resetStores, setupI18n } from "./support";

beforeAll(setupI18n);
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  resetStores();
  localStorage.clear();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__MORVANE__;
});

const MONITOR = "https://acme.us-west-2.beta.morvanecloud.ozm.com/jobs?q=1";

type Handlers = Record<string, (a: Record<string, unknown>) => unknown>;
function open(cfg: AggregateConfig = config({}, { profiles: KNOWN }), extra: Handlers = {}) {
  const bridge = installBridge({
    get_qvlt_config: () => structuredClone(cfg),
    get_ozm_profiles: () => ({ profiles: OZM_PROFILES }),
    is_url_trusted: () => null,
    validate_studio: () => true,
    launch_portal: () => new Promise(() => {}),
    ...extra,
  });
  renderAt("/create-profile?lng=en");
  return { bridge, user: userEvent.setup({ delay: null }) };
}

async function enterUrl(user: ReturnType<typeof userEvent.setup>, url: string) {
  const field = await screen.findByTestId("studio-url-input");
  await user.clear(field);
  if (url.length > 200) {
    // Typing 65 000 characters one by one would take minutes.
    await user.click(field);
    await user.paste(url);
  } else {
    await user.type(field, url);
  }
  await user.click(screen.getByTestId("wizard-next-button"));
}

describe("profile name rule", () => {
  it.each([
    ["a".repeat(100), null],
    ["a".repeat(101), "errors.invalid-profilename-length"],
    ["my profile", "errors.profile-constraint"],
    ["", "errors.profile-constraint"],
    ["Studio_1-us-west-2", null],
    ["naïve", "errors.profile-constraint"],
  ])("%j gives %s", (name, error) => {
    expect(profileNameError(name)).toBe(error);
  });
});

describe("create-profile wizard", () => {
  it("puts the focus into the URL field", async () => {
    open();
    await waitFor(() => expect(screen.getByTestId("studio-url-input")).toHaveFocus());
  });

  it("refuses a URL of 65220 characters before asking the program", async () => {
    const { bridge, user } = open();
    await enterUrl(user, "https://a.b/" + "x".repeat(65220 - 12));
    expect(await screen.findByText("Input monitor url cannot be greater than 65220 characters.")).toBeInTheDocument();
    expect(bridge.calls("is_url_trusted")).toEqual([]);
    expect(screen.getByTestId("studio-url-input")).toBeVisible();
  });

  it("shows the program's refusal of an untrusted URL, and typing clears it", async () => {
    const { bridge, user } = open(undefined, {
      is_url_trusted: () => {
        throw "Invalid Morvane Cloud URL";
      },
    });
    await enterUrl(user, "https://evil.example.com");
    expect(await screen.findByText("Invalid Morvane Cloud URL")).toBeInTheDocument();
    expect(bridge.calls("is_url_trusted")).toEqual([{ input: { url: "https://evil.example.com" } }]);
    expect(bridge.calls("validate_studio")).toEqual([]);
    await user.type(screen.getByTestId("studio-url-input"), "x");
    expect(screen.queryByText("Invalid Morvane Cloud URL")).not.toBeInTheDocument();
  });

  it("stays on the first step when no monitor answers for the URL", async () => {
    const { user } = open(undefined, { validate_studio: () => false });
    await enterUrl(user, MONITOR);
    expect(await screen.findByText("No valid monitor exists for this URL.")).toBeInTheDocument();
    expect(errors).toHaveBeenCalledWith("[Error] CreateProfilePage.validateStudioUrl: No valid monitor exists for this URL.");
    expect(screen.queryByTestId("profile-name-input")).not.toBeInTheDocument();
  });

  it("shows a failed validation's text", async () => {
    const { user } = open(undefined, {
      validate_studio: () => {
        throw "error sending request";
      },
    });
    await enterUrl(user, MONITOR);
    expect(await screen.findByText("error sending request")).toBeInTheDocument();
  });

  it("proposes name-region from the host, keeps a typed name, and launches at the monitor's origin", async () => {
    const { bridge, user } = open();
    await enterUrl(user, MONITOR);
    const name = await screen.findByTestId("profile-name-input");
    expect(name).toHaveValue("acme-us-west-2");

    // A name the user typed survives another pass through step 1.
    await user.clear(name);
    await user.type(name, "mine");
    await user.click(screen.getByTestId("wizard-previous-button"));
    await enterUrl(user, "https://other.eu-west-1.morvanecloud.ozm.com");
    expect(await screen.findByTestId("profile-name-input")).toHaveValue("mine");

    await user.click(screen.getByTestId("wizard-next-button"));
    expect(await screen.findByTestId("review-profile-name")).toHaveTextContent("mine");
    expect(screen.getByTestId("review-url")).toHaveTextContent("https://other.eu-west-1.morvanecloud.ozm.com");
    expect(screen.getByTestId("default-profile-checkbox")).toBeChecked();
    await user.click(screen.getByTestId("wizard-create-button"));
    await waitFor(() => expect(bridge.calls("launch_portal")).toHaveLength(1));
    expect(bridge.calls("launch_portal")[0]).toEqual({
      input: {
        url: "https://other.eu-west-1.morvanecloud.ozm.com/?lng=en",
        profileName: "mine",
        useAsDefaultMorvaneProfile: true,
        profileIsLocal: false,
      },
    });
  });

  it.each([
    ["a".repeat(101), "Profile name cannot be greater than 100 characters."],
    ["with blank", "Profile name does not meet the constraints."],
  ])("keeps the name step for %j", async (bad, message) => {
    const { user } = open();
    await enterUrl(user, MONITOR);
    const name = await screen.findByTestId("profile-name-input");
    await user.clear(name);
    await user.click(name);
    await user.paste(bad);
    await user.click(screen.getByTestId("wizard-next-button"));
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(screen.queryByTestId("review-step")).not.toBeInTheDocument();
  });

  it("warns about an existing profile name but lets it through", async () => {
    const { user } = open();
    await enterUrl(user, MONITOR);
    const name = await screen.findByTestId("profile-name-input");
    await user.clear(name);
    await user.type(name, "beta-eu-west-1");
    expect(screen.getByTestId("profile-name-exists")).toHaveTextContent(
      "The profile beta-eu-west-1 already exist. Proceeding will modify the existing profile.",
    );
    await user.click(screen.getByTestId("wizard-next-button"));
    expect(await screen.findByTestId("review-profile-name")).toHaveTextContent("beta-eu-west-1");
  });

  it("sends an unchecked default box, and comes back after a failed launch", async () => {
    const { bridge, user } = open(undefined, {
      launch_portal: () => {
        throw "Failed to start listener";
      },
    });
    await enterUrl(user, MONITOR);
    await screen.findByTestId("profile-name-input");
    await user.click(screen.getByTestId("wizard-next-button"));
    await user.click(await screen.findByTestId("default-profile-checkbox"));
    await user.click(screen.getByTestId("wizard-create-button"));
    expect(await screen.findByTestId("notification-studioLaunchFailed")).toHaveTextContent("Failed to start listener");
    expect(bridge.calls("launch_portal")[0]).toMatchObject({
      input: { url: "https://acme.us-west-2.beta.morvanecloud.ozm.com/?lng=en", profileName: "acme-us-west-2", useAsDefaultMorvaneProfile: false },
    });
    await waitFor(() => expect(screen.getByTestId("wizard-create-button")).not.toHaveAttribute("data-loading"));
  });

  it("ignores Next while the certificate bundle is missing", async () => {
    const { bridge, user } = open(config({ caCertsExist: false }, { profiles: KNOWN }));
    await enterUrl(user, MONITOR);
    expect(screen.getByTestId("ca-certs-banner")).toBeInTheDocument();
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.calls("is_url_trusted")).toEqual([]);
    expect(screen.queryByTestId("profile-name-input")).not.toBeInTheDocument();
  });

  it("Cancel goes back to the home page", async () => {
    const { user } = open();
    await user.click(await screen.findByTestId("wizard-cancel-button"));
    await waitFor(() => expect(window.location.pathname + window.location.search).toBe("/?lng=en"));
  });
});
