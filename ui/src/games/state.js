// What the Games page knows between renders: which tab shows, the program's
// last status of Games, the room's phase, the application update, and the
// page's own flags.

export const PREPARING = ["confirming", "checking", "starting"];
export const CANCELLABLE = ["downloading", "confirming", "saving"];
export const page = {
  tab: "elvast",
  status: null,
  room: { phase: "idle", last: null },
  update: null,
  dialogOpen: false,
  reporting: false,
  chromeStarted: false,
};
