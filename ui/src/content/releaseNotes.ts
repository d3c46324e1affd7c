// Newest first. Each version's changes as the user sees them.
export const RELEASE_NOTES: { version: string; changes: string[] }[] = [
  {
    version: "1.1.7",
    changes: [
      "Settings are saved as soon as they change, with the outcome shown in the dialog.",
      "Job downloads can overwrite existing files of the same name.",
      "The interface is available in twelve languages.",
    ],
  },
  {
    version: "1.1.6",
    changes: ["Profiles can be deleted from the settings dialog.", "Clearer message when the network is offline."],
  },
  {
    version: "1.1.5",
    changes: ["Sign in automatically to the most recent profile.", "Choose the default profile for Morvane Cloud tools."],
  },
];

export function releaseNotesText(): string {
  return RELEASE_NOTES.map((r) => ["-- " + r.version, ...r.changes.map((c) => "- " + c)].join("\n")).join("\n\n");
}
