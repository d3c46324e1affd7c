import { readFileSync } from "node:fs";
import { defineConfig, type Plugin } from "vitest/config";

// The page's security policy allows images only as data: URLs, so the
// favicon is written into the page itself.
function inlineFavicon(): Plugin {
  return {
    name: "inline-favicon",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        const svg = readFileSync(new URL("./src/assets/icon.svg", import.meta.url), "utf8").trim();
        const data = "data:image/svg+xml;base64," + Buffer.from(svg).toString("base64");
        return html.replace('href="/src/assets/icon.svg"', `href="${data}"`);
      },
    },
  };
}

// The build is embedded in the program and served from its own origin, so
// every asset path is absolute from "/" and every picture is inlined. One
// script and one stylesheet, named by content hash; the manifest lists them.
export default defineConfig({
  base: "/",
  plugins: [inlineFavicon()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    manifest: true,
    sourcemap: false,
    chunkSizeWarningLimit: 1024,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: (file: string) => (/\.(svg|png)$/.test(file) ? true : undefined),
    rolldownOptions: {
      onwarn(warning, warn) {
        // The design system's "use client" markers mean nothing in a single page.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./tests/setup.ts"],
    include: ["tests/**/*.test.{ts,tsx}"],
    css: false,
    testTimeout: 30000,
  },
});
