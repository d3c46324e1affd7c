import { Alert, Stack, Text } from "@mantine/core";
import { useTranslation } from "react-i18next";
import type { AggregateConfig } from "../backend/types";

export const CA_CERT_PATH = "/etc/ssl/certs/ca-certificates.crt";
export const CA_CERT_EXAMPLE = "ln -sf /etc/ssl/certs/ca-bundle.crt /etc/ssl/certs/ca-certificates.crt";

export function CaCertsBanner({ config }: { config: AggregateConfig | null }) {
  const { t } = useTranslation();
  if (!config || config.runtime?.caCertsExist !== false) return null;
  return (
    <Alert color="red" variant="light" title={t("ca-certs.header")} data-testid="ca-certs-banner" mb="md">
      <Stack gap={4}>
        <Text size="sm">{t("ca-certs.description-line-1", { caCertPath: CA_CERT_PATH })}</Text>
        <Text size="sm">{t("ca-certs.description-line-2")}</Text>
        <Text size="sm">{t("ca-certs.description-line-3")}</Text>
        <Text size="sm">{t("ca-certs.description-line-4", { exampleCommand: CA_CERT_EXAMPLE })}</Text>
      </Stack>
    </Alert>
  );
}

export function BrowserBanner({ config }: { config: AggregateConfig | null }) {
  const { t } = useTranslation();
  if (!config || config.runtime?.isSnapDefaultBrowser !== true) return null;
  return (
    <Alert color="yellow" variant="light" title={t("unsupported-browser.header")} data-testid="browser-banner" mb="md">
      <Stack gap={4}>
        <Text size="sm">{t("unsupported-browser.description-line-1")}</Text>
        <Text size="sm">{t("unsupported-browser.description-line-2")}</Text>
      </Stack>
    </Alert>
  );
}
