export const corvana = 1;
