// What a sandbox is, in the words that hold for the runtime that makes it
// here. A virtual machine has a kernel and a disk of its own; a namespace
// sandbox is a closed-off part of this computer that runs on its kernel, and
// saying it cannot touch this computer would promise more than it keeps.

/** The sentence that introduces sandboxes, or null when the runtime speaks for itself (the test fixture). */
export function sandboxIntro(runtime) {
  if (runtime?.fixture || runtime?.provider === 'fixture') return null;
  if (runtime?.provider === 'hyperv') return 'A sandbox is an isolated machine on this computer with its own private disk. Nothing runs on this computer itself.';
  return 'A sandbox is a closed-off part of this computer, made from the kernel’s namespaces: it has its own files, processes, network and user, and runs on this computer’s own kernel within the limits shown.';
}

/** The line under "Another sandbox": what each further one will be. */
export function eachSandbox(runtime) {
  if (runtime?.fixture || runtime?.provider === 'fixture') return null;
  if (runtime?.provider === 'hyperv') return 'Each sandbox is its own isolated machine with its own private disk.';
  return 'Each sandbox has its own files, processes, network and user, and shares this computer’s kernel.';
}
