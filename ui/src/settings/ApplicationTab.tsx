import { Checkbox, Stack, Title } from "@mantine/core";
import { useTranslation } from "react-i18next";
import type { ApplicationSettings } from "../backend/types";
import { saveApplicationSettings } from "../common/applicationSettings";
import { useAppState } from "../common/store";
import type { ReportSave } from "./SettingsDialog";

type Switch = "enableUpdates" | "enableTelemetry" | "enableJobdownloadOverwriteFiles";

const SWITCHES: { key: Switch; text: string; id: string }[] = [
  { key: "enableUpdates", text: "settings.application.update.description", id: "setting-updates" },
  { key: "enableTelemetry", text: "settings.application.telemetry.description", id: "setting-telemetry" },
  {
    key: "enableJobdownloadOverwriteFiles",
    text: "settings.application.jobdownload-overwrite.description",
    id: "setting-jobdownload-overwrite",
  },
];

export function ApplicationTab({ report }: { report: ReportSave }) {
  const { t } = useTranslation();
  const settings = useAppState((s) => s.applicationSettings);
  const change = async (key: Switch, value: boolean) => {
    const changes: Partial<ApplicationSettings> = { [key]: value };
    report(await saveApplicationSettings(changes, "ApplicationSettings"));
  };
  return (
    <Stack gap="md">
      <Title order={4}>{t("settings.application.header", { defaultValue: "Application settings" })}</Title>
      {SWITCHES.map((s) => (
        <Checkbox
          key={s.key}
          id={s.id}
          data-testid={s.id}
          label={t(s.text)}
          checked={settings[s.key]}
          onChange={(e) => void change(s.key, e.currentTarget.checked)}
        />
      ))}
    </Stack>
  );
}
