import { describe, expect, it } from "vitest";
import { LANGUAGES } from "../src/settings/LanguageTab";
import { LANGUAGE_CODES, languageFile } from "./support";

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    if (typeof value === "string") out.set(prefix + key, value);
    else for (const [k, v] of flatten(value, prefix + key + ".")) out.set(k, v);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{ ?(\w+) ?\}\}/g)].map((m) => m[1]).sort();
const english = flatten(languageFile("en") as Tree);

describe("language files", () => {
  it("the settings offer exactly the twelve languages that have files", () => {
    expect(LANGUAGES.map((l) => l.value).sort()).toEqual([...LANGUAGE_CODES].sort());
  });

  it.each(LANGUAGE_CODES.filter((c) => c !== "en"))("%s has the English keys, filled, with the same placeholders", (code) => {
    const texts = flatten(languageFile(code) as Tree);
    expect([...texts.keys()].sort()).toEqual([...english.keys()].sort());
    for (const [key, text] of texts) {
      expect(text.trim(), key).not.toBe("");
      expect(placeholders(text), key).toEqual(placeholders(english.get(key)!));
    }
    // Translated, not copied: only names and placeholders may stay as they are.
    const same = [...texts].filter(([k, v]) => v === english.get(k) && !/^(app-name|errors\.error-message)$/.test(k));
    expect(same.length, same.map(([k]) => k).join(", ")).toBeLessThanOrEqual(4);
  });
});
