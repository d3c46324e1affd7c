import { Stack, Title } from "@mantine/core";
import { useTranslation } from "react-i18next";
import notices from "../content/attributions.txt?raw";

export function AttributionsPage() {
  const { t } = useTranslation();
  return (
    <Stack gap="sm" p="xl" data-testid="attributions-page">
      <Title order={2}>{t("app-name") + " - " + t("legal-notice")}</Title>
      <pre className="preformatted">{notices}</pre>
    </Stack>
  );
}
