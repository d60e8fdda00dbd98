// Every command the Games page and the update dialog send to the program,
// with the arguments they send. The page calls the program only through
// these functions, and the front-end contract check sends each of them to
// the real program, so a command that stops taking what the page sends
// fails there.
//
// `invoke(name, args)` is the host's command call.

export function gamesCommands(invoke) {
  return {
    status: () => invoke("games_status"),
    // Asks the site again who is signed in, after the person may have signed in there.
    identityCheck: () => invoke("identity_check"),
    showTab: (tab) => invoke("show_tab", { tab }),
    play: () => invoke("games_play"),
    leaveRoom: () => invoke("room_leave"),
    // Where the player's window belongs, in device pixels, and whether it is seen.
    placeStage: ({ x, y, width, height, visible }) => invoke("room_stage", { x, y, width, height, visible }),
    usePrevious: () => invoke("games_use_previous"),
    signOut: () => invoke("sign_out"),
    updatePack: () => invoke("games_update"),
    installExtension: () => invoke("games_extension", { action: "install" }),
    setModal: (open) => invoke("set_modal", { open }),
    appUpdateStatus: () => invoke("app_update_status"),
    checkAppUpdate: () => invoke("app_update_check"),
    installAppUpdate: (version) => invoke("app_update_install", { version }),
    cancelAppUpdate: () => invoke("app_update_cancel"),
  };
}
