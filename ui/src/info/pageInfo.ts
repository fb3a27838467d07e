// The page's own version and build, shown on the Info screen.
export const PAGE_VERSION = "0.1.0";
export const PAGE_BUILD = "261101.1951";
