export const SCREENS = ["photos", "phone", "review", "history", "info"] as const;
export type Screen = (typeof SCREENS)[number];
