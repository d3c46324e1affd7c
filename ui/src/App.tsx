import { AppShell, MantineProvider } from "@mantine/core";
import { useEffect } from "react";
import { BrowserRouter, Route, Routes } from "react-router";
import { listen } from "./backend/bridge";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { NotificationBar } from "./components/NotificationBar";
import { cssVariablesResolver, theme } from "./common/theme";
import { useAppState } from "./common/store";
import { AboutPage } from "./pages/AboutPage";
import { AttributionsPage } from "./pages/AttributionsPage";
import { ChangeLogPage } from "./pages/ChangeLogPage";
import { CreateProfilePage } from "./pages/CreateProfilePage";
import { HomePage } from "./pages/HomePage";
import { OfflinePage } from "./pages/OfflinePage";

export function AppRoutes() {
  return (
    <Routes>
      <Route path="/" element={<HomePage />} />
      <Route path="create-profile" element={<CreateProfilePage />} />
      <Route path="offline" element={<OfflinePage />} />
      <Route path="about" element={<AboutPage />} />
      <Route path="change-log" element={<ChangeLogPage />} />
      <Route path="attributions" element={<AttributionsPage />} />
    </Routes>
  );
}

// The page frame: notifications on top, the routed page below, and the
// program's menu item that opens the settings dialog.
export function Shell({ children }: { children: React.ReactNode }) {
  useEffect(() => listen("qvlt-settings-page", () => useAppState.getState().setShowSettings(true)), []);
  return (
    <AppShell padding={0}>
      <AppShell.Main>
        <NotificationBar />
        <ErrorBoundary>{children}</ErrorBoundary>
      </AppShell.Main>
    </AppShell>
  );
}

export function Providers({ children }: { children: React.ReactNode }) {
  return (
    <MantineProvider theme={theme} forceColorScheme="dark" cssVariablesResolver={cssVariablesResolver}>
      {children}
    </MantineProvider>
  );
}

export function App() {
  return (
    <Providers>
      <BrowserRouter>
        <Shell>
          <AppRoutes />
        </Shell>
      </BrowserRouter>
    </Providers>
  );
}
