import { Image, Stack, Text, Title } from "@mantine/core";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import icon from "../assets/icon.svg";
import { getAppVersion } from "../backend/bridge";
import { errorText, logger } from "../common/logger";

export function AboutPage() {
  const { t } = useTranslation();
  const [version, setVersion] = useState("");
  useEffect(() => {
    getAppVersion()
      .then(setVersion)
      .catch((error) => logger.error("AboutPage", "getAppVersion", errorText(error)));
  }, []);
  return (
    <Stack align="center" gap="sm" p="xl" data-testid="about-page">
      <Image src={icon} w={100} h={100} alt="" />
      <Title order={3}>{t("app-name")}</Title>
      <Text data-testid="app-version">{t("app-version", { version })}</Text>
    </Stack>
  );
}
