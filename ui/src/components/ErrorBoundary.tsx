import { Alert, Code, Text } from "@mantine/core";
import { Component, type ErrorInfo, type ReactNode } from "react";
import i18n from "i18next";
import { logger } from "../common/logger";

interface State {
  error: Error | null;
}

// Anything thrown while a page renders replaces the page with this alert.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    logger.error("ErrorBoundary", "componentDidCatch", String(error), info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <Alert color="red" variant="light" title="Unknown exception" m="md" data-testid="error-boundary">
        <Code block>{error.message}</Code>
        <Text mt="sm">{i18n.t("restart", { defaultValue: "Restart Morvane Cloud monitor application." })}</Text>
      </Alert>
    );
  }
}
