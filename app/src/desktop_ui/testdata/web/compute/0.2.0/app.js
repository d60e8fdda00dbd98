export const compute = 1;
