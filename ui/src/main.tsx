import "@mantine/core/styles.css";
import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { initI18n, listenForLocaleChanges } from "./common/i18n";
import { installViewSourceBlocker } from "./common/keyboard";

async function start() {
  await initI18n();
  installViewSourceBlocker(document);
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  listenForLocaleChanges();
}

void start();
