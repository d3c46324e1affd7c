// Full navigations of the window (not router moves): the target may be the
// monitor as well as the interface's own address. An object, so tests can
// watch it.
export const windowNavigation = {
  goTo(url: string): void {
    window.location.assign(url);
  },
};
