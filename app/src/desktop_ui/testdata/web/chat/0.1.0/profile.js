export const profile = 1;
