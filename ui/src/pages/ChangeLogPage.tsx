import { Group, Image, Stack, Text, Title } from "@mantine/core";
import { useTranslation } from "react-i18next";
import icon from "../assets/icon.svg";
import { releaseNotesText } from "../content/releaseNotes";

export function ChangeLogPage() {
  const { t } = useTranslation();
  return (
    <Stack gap="sm" p="xl" data-testid="change-log-page">
      <Group gap="sm">
        <Image src={icon} w={48} h={48} alt="" />
        <Text fw={600} size="lg">
          {t("app-name")}
        </Text>
      </Group>
      <Title order={2}>{t("change-log")}</Title>
      <pre className="preformatted" data-testid="release-notes">
        {releaseNotesText()}
      </pre>
    </Stack>
  );
}
