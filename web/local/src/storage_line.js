// @ts-check
// The host bar's storage line: the bytes of the files Memory keeps on this
// computer and how many files they are.
import { formatBytes } from '../../shared/sizes.js';

/** @param {any} usage */
export function formatStorage(usage) {
  const bytes = Number(usage?.usedBytes ?? usage?.memoryBytes ?? 0);
  const files = Number(usage?.blobs ?? 0);
  if (!Number.isFinite(bytes) || !Number.isFinite(files)) return '';
  return `${formatBytes(bytes)} stored · ${files} ${files === 1 ? 'file' : 'files'}`;
}
