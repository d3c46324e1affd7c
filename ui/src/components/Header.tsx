import { Button, Group, Image, Text } from "@mantine/core";
import { IconInfoCircle, IconSettings } from "./icons";
import { useTranslation } from "react-i18next";
import icon from "../assets/icon.svg";
import { openUrl } from "../backend/bridge";
import { DOCUMENTATION_URL } from "../common/helpers";
import { errorText, logger } from "../common/logger";
import { useAppState } from "../common/store";

export function Header() {
  const { t } = useTranslation();
  const setShowSettings = useAppState((s) => s.setShowSettings);
  const openDocumentation = () => {
    openUrl(DOCUMENTATION_URL).catch((error) => logger.error("Header", "openDocumentation", errorText(error)));
  };
  return (
    <Group className="app-header" justify="space-between" px="md" py="xs" component="header">
      <Group gap={0}>
        <Image src={icon} w={48} h={48} mr={8} alt="" />
        <Text fw={600} size="lg">
          {t("app-name")}
        </Text>
      </Group>
      <Group gap="sm">
        <Button
          variant="default"
          leftSection={<IconSettings size={18} />}
          onClick={() => setShowSettings(true)}
          id="settings-button"
          data-testid="settings-button"
        >
          {t("buttons.settings")}
        </Button>
        <Button
          variant="default"
          leftSection={<IconInfoCircle size={18} />}
          onClick={openDocumentation}
          id="documentation-button"
          data-testid="documentation-button"
        >
          {t("buttons.documentation")}
        </Button>
      </Group>
    </Group>
  );
}
