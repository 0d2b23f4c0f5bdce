// Which hint the paired page gives about finding the tray icon: the menu-bar one
// on a Mac (its web view's user agent says "Mac" in any case), else the taskbar one.
export function pairedHintKey(userAgent) {
  return /mac/i.test(String(userAgent ?? '')) ? 'pairedHiddenMac' : 'pairedHiddenWin';
}
