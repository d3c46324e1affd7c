import { Badge, Group, Select, Stack, Text, type ComboboxItem, type SelectProps } from "@mantine/core";
import type { ProfileOption } from "../backend/types";

interface Props {
  options: ProfileOption[];
  selected: ProfileOption | null;
  onChange(option: ProfileOption): void;
  label?: string;
  id: string;
}

// Profile names are unique while monitor URLs need not be, so the name
// keys the entries.
export function ProfileSelect({ options, selected, onChange, label, id }: Props) {
  const byLabel = new Map(options.map((o) => [o.label, o]));
  const renderOption: SelectProps["renderOption"] = ({ option }: { option: ComboboxItem }) => {
    const entry = byLabel.get(option.value);
    return (
      <Stack gap={0}>
        <Group gap="xs">
          <Text size="sm">{option.label}</Text>
          {entry?.labelTag && (
            <Badge size="xs" variant="outline" color="gray">
              {entry.labelTag}
            </Badge>
          )}
        </Group>
        {entry?.description && (
          <Text size="xs" c="dimmed">
            {entry.description}
          </Text>
        )}
      </Stack>
    );
  };
  return (
    <Select
      id={id}
      data-testid={id}
      label={label}
      allowDeselect={false}
      checkIconPosition="right"
      data={options.map((o) => ({ value: o.label, label: o.label, disabled: o.disabled }))}
      value={selected?.label ?? null}
      onChange={(value) => {
        const option = value === null ? undefined : byLabel.get(value);
        if (option) onChange(option);
      }}
      renderOption={renderOption}
      description={selected?.description}
      comboboxProps={{ withinPortal: true }}
    />
  );
}
