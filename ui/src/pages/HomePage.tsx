import { Box, Button, Checkbox, Container, Group, Stack, Text, Title } from "@mantine/core";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { backend } from "../backend/BackendClient";
import type { AggregateConfig, ProfileOption } from "../backend/types";
import { BrowserBanner, CaCertsBanner } from "../components/Banners";
import { Header } from "../components/Header";
import { ProfileSelect } from "../components/ProfileSelect";
import { StartAnimation } from "../components/StartAnimation";
import { queryIs, wizardPath } from "../common/helpers";
import { launch } from "../common/launch";
import { errorText, logger } from "../common/logger";
import { putNotification } from "../common/notifications";
import { useAppState } from "../common/store";
import { getConfiguration } from "../common/useConfiguration";
import { SettingsDialog } from "../settings/SettingsDialog";

const TAG = "HomePage";

export function HomePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const isSettingsChanged = useAppState((s) => s.isSettingsChanged);
  const [loading, setLoading] = useState(true);
  const [showAnimation, setShowAnimation] = useState(false);
  const [launching, setLaunching] = useState(false);
  const [options, setOptions] = useState<ProfileOption[]>([]);
  const [selected, setSelected] = useState<ProfileOption | null>(null);
  const [isDefault, setIsDefault] = useState(false);
  const [config, setConfig] = useState<AggregateConfig | null>(null);
  const launchAfterAnimation = useRef(false);
  const selectedRef = useRef<ProfileOption | null>(null);
  selectedRef.current = selected;

  const runLaunch = useCallback(async (option: ProfileOption, useAsDefault: boolean) => {
    setLaunching(true);
    await launch(option.value, option.label, option.labelTag, useAsDefault);
    setLaunching(false);
  }, []);

  useEffect(() => {
    let cancelled = false;
    const load = async () => {
      if (queryIs("credentialexpired", "true")) {
        const header = t("notifications.credentials-expired.header");
        const message = t("notifications.credentials-expired.message");
        putNotification("credentialExpired", { type: "error", header, content: message });
        void backend.sendNotification(header, message);
        await backend.resetUI(true).catch((e) => logger.error(TAG, "resetUI", errorText(e)));
      } else {
        await backend.resetUI(false).catch((e) => logger.error(TAG, "resetUI", errorText(e)));
      }

      let loaded: Awaited<ReturnType<typeof getConfiguration>>;
      try {
        loaded = await getConfiguration();
      } catch (error) {
        logger.error(TAG, "load", errorText(error));
        if (!cancelled) setLoading(false);
        return;
      }
      if (cancelled) return;
      const { config: cfg, options: opts } = loaded;
      setConfig(cfg);
      setOptions(opts);
      const disk = cfg.disk;
      // The wizard plays the start animation itself: one started here would be dropped at once.
      if (opts.length === 0 || !disk) {
        navigate(wizardPath());
        return;
      }
      const animate = cfg.runtime?.playStartAnimation === true;
      setShowAnimation(animate);

      const runtime = cfg.runtime;
      const wanted = runtime.autologinProfileName || disk.mostRecentProfile || null;
      const option = opts.find((o) => o.label === wanted) ?? opts[0];
      setSelected(option);
      setIsDefault(runtime.defaultMorvaneProfile === option.label);

      const automatic =
        !queryIs("autologin", "false") &&
        wanted !== null &&
        Object.prototype.hasOwnProperty.call(disk.profiles, wanted) &&
        (disk.autoLoginToRecentProfile === true || !!runtime.autologinProfileName) &&
        !!option.value &&
        !!option.label;
      if (automatic) {
        if (animate) launchAfterAnimation.current = true;
        else void runLaunch(option, false);
      }
      setLoading(false);
    };
    void load();
    return () => {
      cancelled = true;
    };
    // Reload whenever the settings dialog closed after a change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isSettingsChanged]);

  // The default box always mirrors the program's current default profile.
  useEffect(() => {
    if (selected && config) setIsDefault(config.runtime?.defaultMorvaneProfile === selected.label);
  }, [selected, config]);

  const onAnimationEnd = () => {
    setShowAnimation(false);
    const option = selectedRef.current;
    if (launchAfterAnimation.current && option) {
      launchAfterAnimation.current = false;
      void runLaunch(option, false);
    }
  };

  const onNext = () => {
    if (selected) void runLaunch(selected, isDefault);
  };

  return (
    <>
      {showAnimation && config && (
        <StartAnimation playLong={config.disk?.playFirstStartAnimation === true} onEnd={onAnimationEnd} />
      )}
      {!loading && (
        <Box data-testid="home-page">
          <Header />
          <Container size="md" className="app-content">
            <CaCertsBanner config={config} />
            <BrowserBanner config={config} />
            <Group justify="space-between" mb="md">
              <Title order={2}>{t("homepage.header")}</Title>
              <Button
                variant="default"
                id="create-new-profile-button"
                data-testid="create-new-profile-button"
                onClick={() => navigate(wizardPath())}
              >
                {t("buttons.create-new-profile")}
              </Button>
            </Group>
            <Stack className="rounded-panel" gap="md">
              <Title order={4}>{t("homepage.title")}</Title>
              <Text size="sm" c="dimmed">
                {t("homepage.description")}
              </Text>
              <ProfileSelect id="profile-select" options={options} selected={selected} onChange={setSelected} />
              <Checkbox
                id="home-default-profile-checkbox"
                data-testid="home-default-profile-checkbox"
                label={t("profiles.profile-settings")}
                description={t("profiles.profile-settings-description")}
                checked={isDefault}
                onChange={(e) => setIsDefault(e.currentTarget.checked)}
              />
            </Stack>
            <Group justify="flex-end" mt="md">
              <Button
                id="home-next-button"
                data-testid="home-next-button"
                loading={launching}
                disabled={config?.runtime?.caCertsExist === false}
                onClick={onNext}
              >
                {t("buttons.next")}
              </Button>
            </Group>
          </Container>
          <SettingsDialog />
        </Box>
      )}
    </>
  );
}
