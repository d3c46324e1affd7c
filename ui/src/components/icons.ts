// The few icons the interface shows, each from its own module: the package's
// index pulls in all of its thousands of icons.
export { default as IconDeviceDesktop } from "@tabler/icons-react/icons/IconDeviceDesktop";
export { default as IconInfoCircle } from "@tabler/icons-react/icons/IconInfoCircle";
export { default as IconSettings } from "@tabler/icons-react/icons/IconSettings";
export { default as IconUser } from "@tabler/icons-react/icons/IconUser";
export { default as IconWorld } from "@tabler/icons-react/icons/IconWorld";
