import { Button, Checkbox, Group, Modal, Stack, Text, Title } from "@mantine/core";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { backend } from "../backend/BackendClient";
import type { AggregateConfig, ProfileOption } from "../backend/types";
import { ProfileSelect } from "../components/ProfileSelect";
import { errorText, logger } from "../common/logger";
import { profileOptions } from "../common/useConfiguration";
import type { ReportSave } from "./SettingsDialog";

// Mounted each time the dialog opens, so it starts from the program's state.
export function ProfileTab({ report }: { report: ReportSave }) {
  const { t } = useTranslation();
  const [options, setOptions] = useState<ProfileOption[]>([]);
  const [selected, setSelected] = useState<ProfileOption | null>(null);
  const [autoLogin, setAutoLogin] = useState(false);
  const [isDefault, setIsDefault] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  // The runtime values as this tab last changed them.
  const kept = useRef<AggregateConfig | null>(null);

  useEffect(() => {
    let cancelled = false;
    Promise.all([backend.getOZMProfiles(), backend.getQVLTConfig()])
      .then(([ozm, config]) => {
        if (cancelled) return;
        kept.current = structuredClone(config);
        const opts = profileOptions(config, ozm?.profiles ?? [], false);
        setOptions(opts);
        const recent = config.disk?.mostRecentProfile;
        const option = (recent ? opts.find((o) => o.label === recent) : undefined) ?? opts[0];
        if (!option) return;
        setSelected(option);
        setIsDefault(config.runtime?.defaultMorvaneProfile === option.label);
        if (recent && option.label === recent) setAutoLogin(config.disk?.autoLoginToRecentProfile === true);
      })
      .catch((error) => logger.error("ProfileSettings", "initializeProfiles", "Failed to initialize profiles, " + errorText(error)));
    return () => {
      cancelled = true;
    };
  }, []);

  const choose = (option: ProfileOption | null) => {
    setSelected(option);
    const runtime = kept.current?.runtime;
    setIsDefault(!!option && runtime?.defaultMorvaneProfile === option.label);
    setAutoLogin(!!option && runtime?.autologinProfileName === option.label);
  };

  const changeAutoLogin = async (value: boolean) => {
    if (!selected) return;
    try {
      await backend.updateQVLTProfileSettings(selected.label, value, isDefault);
    } catch {
      report(false);
      return;
    }
    setAutoLogin(value);
    if (kept.current) kept.current.runtime.autologinProfileName = value ? selected.label : null;
    report(true);
  };

  const changeDefault = async (value: boolean) => {
    if (!selected) return;
    try {
      await backend.updateQVLTProfileSettings(selected.label, autoLogin, value);
    } catch {
      report(false);
      return;
    }
    setIsDefault(value);
    if (kept.current) kept.current.runtime.defaultMorvaneProfile = value ? selected.label : null;
    report(true);
  };

  const deleteSelected = async () => {
    setConfirmDelete(false);
    if (!selected) return;
    try {
      await backend.deleteQVLTProfile(selected.label);
    } catch {
      report(false);
      return;
    }
    const remaining = options.filter((o) => o.label !== selected.label);
    setOptions(remaining);
    choose(remaining[0] ?? null);
    report(true);
  };

  return (
    <Stack gap="md" data-testid="profile-tab">
      <Title order={4}>{t("settings.profiles.header")}</Title>
      <Text size="sm" c="dimmed">
        {t("settings.profiles.description")}
      </Text>
      {options.length === 0 ? (
        <Text data-testid="no-profiles">{t("profiles.no-profiles")}</Text>
      ) : (
        <>
          <ProfileSelect
            id="profile-settings-select"
            label={t("profiles.header")}
            options={options}
            selected={selected}
            onChange={choose}
          />
          <Stack gap={2}>
            <Text size="sm" fw={600}>
              {t("settings.profiles.studio-url")}
            </Text>
            <Text size="sm" data-testid="profile-monitor-url">
              {selected?.value}
            </Text>
          </Stack>
          <Checkbox
            id="profile-default-checkbox"
            data-testid="profile-default-checkbox"
            label={t("settings.profiles.morvane.label")}
            description={
              <>
                {t("settings.profiles.morvane.description")}
                <Text size="xs" c="dimmed" component="span" display="block">
                  {t("settings.profiles.morvane.long-description")}
                </Text>
              </>
            }
            checked={isDefault}
            onChange={(e) => void changeDefault(e.currentTarget.checked)}
          />
          <Checkbox
            id="profile-autologin-checkbox"
            data-testid="profile-autologin-checkbox"
            label={t("settings.profiles.autologin.label")}
            description={t("settings.profiles.autologin.description")}
            checked={autoLogin}
            onChange={(e) => void changeAutoLogin(e.currentTarget.checked)}
          />
          <Group>
            <Button
              className="delete-button"
              id="delete-profile-button"
              data-testid="delete-profile-button"
              onClick={() => setConfirmDelete(true)}
            >
              {t("buttons.delete-profile")}
            </Button>
          </Group>
        </>
      )}
      <Modal
        opened={confirmDelete}
        onClose={() => setConfirmDelete(false)}
        title={t("settings.profiles.delete-dialog.header")}
        data-testid="delete-profile-dialog"
        zIndex={400}
      >
        <Text size="sm">{t("settings.profiles.delete-dialog.description")}</Text>
        <Group justify="flex-end" mt="md">
          <Button variant="default" data-testid="delete-cancel-button" onClick={() => setConfirmDelete(false)}>
            {t("buttons.cancel")}
          </Button>
          <Button className="delete-button" data-testid="delete-confirm-button" onClick={() => void deleteSelected()}>
            {t("buttons.delete")}
          </Button>
        </Group>
      </Modal>
    </Stack>
  );
}
