// @ts-check
// The host bar's storage line: the bytes of the files Memory keeps on this
// computer and how many files they are.

/** @param {number} bytes */
export function formatBytes(bytes) {
  if (bytes < 1000) return `${bytes} B`;
  const units = ['kB', 'MB', 'GB', 'TB'];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

/** @param {any} usage */
export function formatStorage(usage) {
  const bytes = Number(usage?.usedBytes ?? usage?.memoryBytes ?? 0);
  const files = Number(usage?.blobs ?? 0);
  if (!Number.isFinite(bytes) || !Number.isFinite(files)) return '';
  return `${formatBytes(bytes)} stored · ${files} ${files === 1 ? 'file' : 'files'}`;
}
