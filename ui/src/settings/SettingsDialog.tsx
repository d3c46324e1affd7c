import { Grid, Group, Loader, Modal, Text, UnstyledButton } from "@mantine/core";
import { IconDeviceDesktop, IconUser, IconWorld } from "../components/icons";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { loadApplicationSettings } from "../common/applicationSettings";
import { nextElementId } from "../common/helpers";
import { useAppState } from "../common/store";
import { ApplicationTab } from "./ApplicationTab";
import { LanguageTab } from "./LanguageTab";
import { ProfileTab } from "./ProfileTab";

export const TABS = ["application", "profile", "language"] as const;
export type TabName = (typeof TABS)[number];

// How long the spinner and then the outcome stay in the title bar.
export const SAVING_MS = 200;
export const RESULT_MS = 1000;

type Indicator = "none" | "saving" | "saved" | "failed";

// Every tab reports each save here.
export type ReportSave = (ok: boolean) => void;

// The keyboard rules of the tab list: Tab goes on unless on the last tab;
// arrows move and wrap. Null leaves the key to the browser.
export function tabForKey(key: string, shift: boolean, index: number, count: number): number | null {
  if (key === "Tab") return !shift && index < count - 1 ? index + 1 : null;
  if (key === "ArrowUp" || key === "ArrowLeft") return (index - 1 + count) % count;
  if (key === "ArrowDown" || key === "ArrowRight") return (index + 1) % count;
  return null;
}

export function SettingsDialog() {
  const { t } = useTranslation();
  const opened = useAppState((s) => s.showSettings);
  const setShowSettings = useAppState((s) => s.setShowSettings);
  const raiseSettingsChanged = useAppState((s) => s.raiseSettingsChanged);
  const [tab, setTab] = useState<TabName>("application");
  const [indicator, setIndicator] = useState<Indicator>("none");
  const changed = useRef(false);
  const showing = useRef(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const [ids] = useState(() => TABS.map(() => nextElementId()));

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  useEffect(() => {
    if (opened) void loadApplicationSettings();
  }, [opened]);

  const report: ReportSave = (ok) => {
    changed.current = true;
    if (showing.current) return;
    showing.current = true;
    setIndicator("saving");
    timers.current.push(
      setTimeout(() => {
        setIndicator(ok ? "saved" : "failed");
        timers.current.push(
          setTimeout(() => {
            showing.current = false;
            setIndicator("none");
          }, RESULT_MS),
        );
      }, SAVING_MS),
    );
  };

  const close = () => {
    if (changed.current) raiseSettingsChanged();
    setShowSettings(false);
  };

  const select = (index: number) => {
    setTab(TABS[index]);
    tabRefs.current[index]?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const index = TABS.indexOf(tab);
    const next = tabForKey(event.key, event.shiftKey, index, TABS.length);
    if (next === null) return;
    event.preventDefault();
    select(next);
  };

  const status: ReactNode =
    indicator === "saving" ? (
      <Loader size="xs" data-testid="settings-saving" />
    ) : indicator === "saved" ? (
      <Text size="sm" c="green" data-testid="settings-saved">
        {t("settings.status.saved")}
      </Text>
    ) : indicator === "failed" ? (
      <Text size="sm" c="red" data-testid="settings-failed">
        {t("settings.status.failed")}
      </Text>
    ) : null;

  const tabInfo: Record<TabName, { icon: ReactNode; label: string }> = {
    application: {
      icon: <IconDeviceDesktop size={18} />,
      label: t("settings.application.header", { defaultValue: "Application settings" }),
    },
    profile: { icon: <IconUser size={18} />, label: t("settings.profiles.header") },
    language: {
      icon: <IconWorld size={18} />,
      label: t("settings.language.header", { defaultValue: "Language settings" }),
    },
  };

  return (
    <Modal
      opened={opened}
      onClose={close}
      size="xl"
      data-testid="settings-dialog"
      id="settings-dialog"
      title={
        <Group justify="space-between" w="100%" gap="xl">
          <Text fw={600}>{t("buttons.settings")}</Text>
          <span data-testid="settings-status">{status}</span>
        </Group>
      }
      styles={{ title: { flex: 1 } }}
      closeButtonProps={{ "aria-label": "Close", id: "settings-close-button" }}
    >
      <Grid>
        <Grid.Col span={4}>
          <div role="tablist" aria-orientation="vertical" onKeyDown={onKeyDown}>
            {TABS.map((name, index) => (
              <UnstyledButton
                key={name}
                ref={(el) => {
                  tabRefs.current[index] = el;
                }}
                role="tab"
                id={`settings-tab-${name}`}
                data-testid={`settings-tab-${name}`}
                aria-selected={tab === name}
                aria-controls={ids[index]}
                tabIndex={tab === name ? 0 : -1}
                onClick={() => setTab(name)}
                className="settings-tab"
                data-active={tab === name || undefined}
                p="sm"
                w="100%"
              >
                <Group gap="sm">
                  {tabInfo[name].icon}
                  <Text size="sm">{tabInfo[name].label}</Text>
                </Group>
              </UnstyledButton>
            ))}
          </div>
        </Grid.Col>
        <Grid.Col span={8}>
          <div role="tabpanel" id={ids[0]} aria-labelledby="settings-tab-application" hidden={tab !== "application"}>
            <ApplicationTab report={report} />
          </div>
          <div role="tabpanel" id={ids[1]} aria-labelledby="settings-tab-profile" hidden={tab !== "profile"}>
            <ProfileTab report={report} />
          </div>
          <div role="tabpanel" id={ids[2]} aria-labelledby="settings-tab-language" hidden={tab !== "language"}>
            <LanguageTab report={report} />
          </div>
        </Grid.Col>
      </Grid>
    </Modal>
  );
}
