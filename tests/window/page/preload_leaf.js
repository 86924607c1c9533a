export const leaf = 2;
