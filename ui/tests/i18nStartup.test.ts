// The page's own language set-up: detection from the query, caching in local
// storage, texts fetched from "/<lng>.json", English when a file fails.
import { afterEach, describe, expect, it, vi } from "vitest";
import i18n, { initI18n } from "../src/common/i18n";
import { languageFile } from "./support";

afterEach(() => vi.unstubAllGlobals());

describe("language start-up", () => {
  it("takes the query's language, remembers it, and falls back to English when its file fails", async () => {
    window.history.pushState({}, "", "/create-profile?lng=ko");
    localStorage.setItem("i18nextLng", "de");
    const fetched: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        fetched.push(String(url));
        if (String(url) === "/en.json") return new Response(JSON.stringify(languageFile("en")), { status: 200 });
        return new Response("not found", { status: 404 });
      }),
    );
    await initI18n({ debug: false });
    expect(i18n.language).toBe("ko");
    expect(localStorage.getItem("i18nextLng")).toBe("ko");
    expect(fetched).toContain("/ko.json");
    expect(fetched).toContain("/en.json");
    expect(i18n.t("buttons.settings")).toBe("Settings");
  });
});
