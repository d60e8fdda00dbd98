// Every command the marketplace dialog sends to the program, with the
// arguments it sends. The dialog calls the program only through these
// functions, and the front-end contract check sends each of them to the real
// program, so a command that stops taking what the dialog sends fails there.
//
// `invoke(name, args)` is the command function the shell hands the dialog.

export function marketplaceCommands(invoke) {
  return {
    catalog: () => invoke("marketplace_catalog"),
    act: (id, action) => invoke("marketplace_action", { id, action }),
    // The shell counts the dialog among the window's modals.
    setModal: (open) => invoke("set_modal", { open }),
  };
}
