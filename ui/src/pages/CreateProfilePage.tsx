import { Alert, Box, Button, Checkbox, Container, Group, Stack, Stepper, Text, TextInput, Title } from "@mantine/core";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router";
import { backend } from "../backend/BackendClient";
import type { AggregateConfig, ProfileOption } from "../backend/types";
import { CaCertsBanner } from "../components/Banners";
import { Header } from "../components/Header";
import { StartAnimation } from "../components/StartAnimation";
import { homePath, monitorHostInfo, urlLengthOk } from "../common/helpers";
import { launch } from "../common/launch";
import { errorText, logger } from "../common/logger";
import { useAppState } from "../common/store";
import { getConfiguration } from "../common/useConfiguration";
import { SettingsDialog } from "../settings/SettingsDialog";

export const MAX_PROFILE_NAME_LENGTH = 100;
const PROFILE_NAME = /^[a-zA-Z0-9-_]+$/;
const EXAMPLE_URL = "https://example.us-west-2.morvanecloud.ozm.com";
const STEP_COUNT = 3;

// The name rule: an error text key, or null when the name is fine.
export function profileNameError(name: string): string | null {
  if (name.length > MAX_PROFILE_NAME_LENGTH) return "errors.invalid-profilename-length";
  if (!PROFILE_NAME.test(name)) return "errors.profile-constraint";
  return null;
}

export function CreateProfilePage() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const isSettingsChanged = useAppState((s) => s.isSettingsChanged);
  const [loading, setLoading] = useState(true);
  const [showAnimation, setShowAnimation] = useState(false);
  const [active, setActive] = useState(0);
  const [nextLoading, setNextLoading] = useState(false);
  const [creating, setCreating] = useState(false);
  const [url, setUrl] = useState("");
  const [urlError, setUrlError] = useState("");
  const [name, setName] = useState("");
  const [nameError, setNameError] = useState("");
  const [nameExists, setNameExists] = useState(false);
  const [isDefault, setIsDefault] = useState(true);
  const [options, setOptions] = useState<ProfileOption[]>([]);
  const [config, setConfig] = useState<AggregateConfig | null>(null);
  const urlField = useRef<HTMLInputElement>(null);
  const firstLoad = useRef(true);

  useEffect(() => {
    let cancelled = false;
    getConfiguration()
      .then(({ config: cfg, options: opts }) => {
        if (cancelled) return;
        setConfig(cfg);
        setOptions(opts);
        if (firstLoad.current) setShowAnimation(cfg.runtime?.playStartAnimation === true);
        firstLoad.current = false;
      })
      .catch((error) => logger.error("CreateProfilePage", "load", errorText(error)))
      .finally(() => {
        if (!cancelled) setLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [isSettingsChanged]);

  useEffect(() => {
    if (!loading) urlField.current?.focus();
  }, [loading]);

  const labelTaken = (label: string) => options.some((o) => o.label === label);

  const checkUrl = async (): Promise<boolean> => {
    if (!urlLengthOk(url)) {
      setUrlError(t("errors.invalid-input-length", { value: "monitor url" }));
      return false;
    }
    let parsed: URL;
    try {
      parsed = await backend.isURLTrusted(url);
    } catch (error) {
      setUrlError(t("errors.error-message", { message: errorText(error) }));
      return false;
    }
    try {
      const valid = await backend.validateStudio(url);
      if (!valid) {
        logger.error("CreateProfilePage", "validateStudioUrl", "No valid monitor exists for this URL.");
        setUrlError(t("errors.invalid-studio"));
        return false;
      }
    } catch (error) {
      setUrlError(t("errors.error-message", { message: errorText(error) }));
      return false;
    }
    if (name === "") {
      const host = monitorHostInfo(parsed);
      const proposed = host.name + "-" + host.region;
      setName(proposed);
      setNameExists(labelTaken(proposed));
    }
    return true;
  };

  const checkName = (): boolean => {
    const error = profileNameError(name);
    setNameError(error ? t(error) : "");
    return error === null;
  };

  const requestStep = async (target: number) => {
    if (config?.runtime?.caCertsExist === false) return;
    if (target <= active) {
      setActive(target);
      return;
    }
    if (target === 1) {
      setNextLoading(true);
      const ok = await checkUrl();
      setNextLoading(false);
      if (ok) setActive(1);
    } else if (target === 2) {
      if (checkName()) setActive(2);
    }
  };

  const onCreate = async () => {
    setCreating(true);
    await launch(url, name, undefined, isDefault);
    setCreating(false);
  };

  const stepLabel = (n: number) => t("createprofilepage.step-number-label", { number: n });

  return (
    <>
      {showAnimation && config && (
        <StartAnimation
          playLong={config.disk?.playFirstStartAnimation === true}
          onEnd={() => setShowAnimation(false)}
        />
      )}
      {!loading && (
        <Box data-testid="create-profile-page">
          <Header />
          <Container size="md" className="app-content">
            <CaCertsBanner config={config} />
            <Text size="sm" c="dimmed" hiddenFrom="sm" data-testid="wizard-step-count">
              {t("createprofilepage.collapse-number-label", { number: active + 1, count: STEP_COUNT })}
            </Text>
            <Stepper
              active={active}
              onStepClick={(step) => void requestStep(step)}
              allowNextStepsSelect={false}
              aria-label={t("createprofilepage.steps")}
              size="sm"
              data-testid="wizard-stepper"
            >
              <Stepper.Step label={stepLabel(1)} description={t("createprofilepage.studio-url-step.heading")}>
                <Stack className="rounded-panel" gap="sm" mt="md">
                  <Title order={3}>{t("createprofilepage.studio-url-step.heading")}</Title>
                  <TextInput
                    ref={urlField}
                    id="studio-url-input"
                    data-testid="studio-url-input"
                    type="url"
                    label={t("createprofilepage.studio-url-step.title")}
                    description={t("createprofilepage.studio-url-step.description")}
                    placeholder={EXAMPLE_URL}
                    value={url}
                    error={urlError || undefined}
                    onChange={(e) => {
                      setUrl(e.currentTarget.value);
                      setUrlError("");
                    }}
                  />
                </Stack>
              </Stepper.Step>
              <Stepper.Step label={stepLabel(2)} description={t("createprofilepage.profile-name-step.heading")}>
                <Stack className="rounded-panel" gap="sm" mt="md">
                  <Title order={3}>{t("createprofilepage.profile-name-step.heading")}</Title>
                  <TextInput
                    id="profile-name-input"
                    data-testid="profile-name-input"
                    label={t("createprofilepage.profile-name-step.title")}
                    description={t("createprofilepage.profile-name-step.description")}
                    value={name}
                    error={nameError || undefined}
                    onChange={(e) => {
                      const value = e.currentTarget.value;
                      setName(value);
                      setNameExists(labelTaken(value));
                    }}
                  />
                  <Text size="xs" c="dimmed">
                    {t("createprofilepage.profile-name-step.constraint")}
                  </Text>
                  {nameExists && (
                    <Alert color="yellow" variant="light" data-testid="profile-name-exists">
                      {t("createprofilepage.profile-name-step.profile-name-exists", { profileName: name })}
                    </Alert>
                  )}
                </Stack>
              </Stepper.Step>
              <Stepper.Step label={stepLabel(3)} description={t("createprofilepage.review-step.heading")}>
                <Stack className="rounded-panel" gap="sm" mt="md" data-testid="review-step">
                  <Title order={3}>{t("createprofilepage.review-step.heading")}</Title>
                  <Text>{t("createprofilepage.review-step.title")}</Text>
                  <Text fw={600}>{t("createprofilepage.review-step.url-title")}</Text>
                  <Text data-testid="review-url">{url}</Text>
                  <Text fw={600}>{t("createprofilepage.review-step.profile-title")}</Text>
                  <Text data-testid="review-profile-name">{name}</Text>
                  <Checkbox
                    id="default-profile-checkbox"
                    data-testid="default-profile-checkbox"
                    label={t("profiles.profile-settings")}
                    description={t("profiles.profile-settings-description")}
                    checked={isDefault}
                    onChange={(e) => setIsDefault(e.currentTarget.checked)}
                  />
                </Stack>
              </Stepper.Step>
            </Stepper>
            <Group justify="flex-end" mt="md">
              <Button
                variant="subtle"
                id="wizard-cancel-button"
                data-testid="wizard-cancel-button"
                onClick={() => navigate(homePath())}
              >
                {t("buttons.cancel")}
              </Button>
              {active > 0 && (
                <Button
                  variant="default"
                  id="wizard-previous-button"
                  data-testid="wizard-previous-button"
                  onClick={() => void requestStep(active - 1)}
                >
                  {t("buttons.previous")}
                </Button>
              )}
              {active < 2 ? (
                <Button
                  id="wizard-next-button"
                  data-testid="wizard-next-button"
                  loading={nextLoading}
                  onClick={() => void requestStep(active + 1)}
                >
                  {t("buttons.next")}
                </Button>
              ) : (
                <Button
                  id="wizard-create-button"
                  data-testid="wizard-create-button"
                  loading={creating}
                  onClick={() => void onCreate()}
                >
                  {t("buttons.create-profile")}
                </Button>
              )}
            </Group>
          </Container>
          <SettingsDialog />
        </Box>
      )}
    </>
  );
}
