// The chrome's parts call one another both ways: the strip closes a tab and
// closing a tab redraws the strip; a file tab is shown by the code that shows
// every tab, and a file tab's save redraws the strip. Each part imports the
// parts below it; the few operations that are called from below (the redraws
// of another part, showing and parking a file, opening a favorite and applying
// a shortcut) are reached through this table instead, filled in by the part
// that owns each as the bundle loads, so no two modules import each other.
export const ops = {};

export function provide(operations) {
  Object.assign(ops, operations);
}
