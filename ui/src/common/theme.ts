// The dark theme: the design system's dark scheme with the product colours.

import { createTheme, type CSSVariablesResolver, type MantineColorsTuple } from "@mantine/core";

export const COLORS = {
  BLUE_400: "#8CB4FF",
  BLUE_500: "#5C94FF",
  BLUE_900: "#191E2C",
  GREY_100: "#FBFBFB",
  GREY_200: "#E9EBED",
  GREY_300: "#D1D5DB",
  GREY_450: "#9AA0A6",
  GREY_550: "#5F6368",
  GREY_600: "#3C4043",
  GREY_650: "#2E3134",
  GREY_700: "#282A2D",
  GREY_750: "#202124",
  GREY_800: "#17181B",
  GREY_900: "#0E1013",
  GREY_1000: "#09090A",
  ORANGE_500: "#EC7211",
  ORANGE_700: "#EB5F07",
  ZENTARI_ORANGE: "#FF9900",
  DIVIDER: "#545b64",
  DELETE_RED: "#ba2e0f",
} as const;

// Shade 6 is the primary button, 7 its hover, 8 pressed.
const zentari: MantineColorsTuple = [
  "#fff4e0",
  "#ffe7c2",
  "#ffd08a",
  "#ffb84d",
  "#ffa724",
  "#ff9e0f",
  COLORS.ZENTARI_ORANGE,
  COLORS.ORANGE_500,
  COLORS.ORANGE_700,
  "#c44f05",
];

// Mantine's dark scale, darkest last: text, borders, inputs, backgrounds.
const dark: MantineColorsTuple = [
  COLORS.GREY_300,
  COLORS.GREY_450,
  COLORS.GREY_450,
  COLORS.GREY_550,
  COLORS.GREY_550,
  COLORS.GREY_800,
  COLORS.GREY_800,
  COLORS.GREY_1000,
  COLORS.GREY_900,
  COLORS.GREY_1000,
];

export const theme = createTheme({
  primaryColor: "zentari",
  primaryShade: { light: 6, dark: 6 },
  autoContrast: true,
  colors: { zentari, dark },
  fontFamily: "system-ui, -apple-system, 'Segoe UI', Roboto, 'Noto Sans', 'Helvetica Neue', Arial, sans-serif",
  defaultRadius: "md",
});

export const cssVariablesResolver: CSSVariablesResolver = () => ({
  variables: {},
  light: {},
  dark: {
    "--mantine-color-body": COLORS.GREY_1000,
    "--mantine-color-text": COLORS.GREY_200,
    "--mantine-color-default": COLORS.GREY_800,
    "--mantine-color-default-hover": COLORS.GREY_650,
    "--mantine-color-default-color": COLORS.GREY_300,
    "--mantine-color-default-border": COLORS.GREY_550,
    "--mantine-color-anchor": COLORS.BLUE_500,
    "--mantine-color-dimmed": COLORS.GREY_450,
    "--app-header-bg": COLORS.GREY_750,
    "--app-divider": COLORS.DIVIDER,
  },
});
