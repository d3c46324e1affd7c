import { Button, Group, NativeSelect, Stack, Title } from "@mantine/core";
import { useTranslation } from "react-i18next";
import { saveApplicationSettings } from "../common/applicationSettings";
import { useAppState } from "../common/store";
import type { ReportSave } from "./SettingsDialog";

// Offered in this order, each by its own name.
export const LANGUAGES: { value: string; label: string }[] = [
  { value: "en", label: "English" },
  { value: "es", label: "Español" },
  { value: "de", label: "Deutsch" },
  { value: "fr", label: "Français" },
  { value: "id", label: "Bahasa Indonesia" },
  { value: "it", label: "Italiano" },
  { value: "ja", label: "日本語" },
  { value: "ko", label: "한국어" },
  { value: "pt-BR", label: "Português" },
  { value: "tr", label: "Türkçe" },
  { value: "zh-CN", label: "中文(简体)" },
  { value: "zh-TW", label: "中文(繁體)" },
];

export function LanguageTab({ report }: { report: ReportSave }) {
  const { t, i18n } = useTranslation();
  const settings = useAppState((s) => s.applicationSettings);
  const setApplicationSettings = useAppState((s) => s.setApplicationSettings);
  const data = [{ value: "default", label: t("settings.language.systemDefault") }, ...LANGUAGES];
  const selected = data.some((d) => d.value === settings.preferredLocale) ? settings.preferredLocale : "default";

  // The program answers a saved language with "locale-changed".
  const confirm = async () => {
    if (selected === i18n.language) return;
    report(await saveApplicationSettings({ preferredLocale: selected }, "LanguageSettings"));
  };

  return (
    <Stack gap="md">
      <Title order={4}>{t("settings.language.header", { defaultValue: "Language settings" })}</Title>
      <NativeSelect
        id="language-select"
        data-testid="language-select"
        aria-label={t("settings.language.header", { defaultValue: "Language settings" })}
        data={data}
        value={selected}
        onChange={(e) => setApplicationSettings({ ...settings, preferredLocale: e.currentTarget.value })}
      />
      <Group justify="flex-end">
        <Button id="language-confirm-button" data-testid="language-confirm-button" onClick={() => void confirm()}>
          {t("settings.language.confirm")}
        </Button>
      </Group>
    </Stack>
  );
}
