export const helper = "imported";
