// What Tab stops at on the page, in order. Elements with a positive tabindex
// are not used on this page, so document order is the Tab order.
const TABBABLE = 'button, input, select, textarea, summary, a[href], [tabindex]';

function tabbable() {
  return [...document.querySelectorAll(TABBABLE)].filter(
    (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest('[hidden], [inert]'),
  );
}

// The page is all the window holds: Tab past its last control (or Shift+Tab
// before its first) would leave the web view for a stop that shows nothing,
// so the focus goes round to the other end instead.
export function keepTabInPage() {
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
    const all = tabbable();
    if (all.length === 0) return;
    const [first, last] = [all[0], all[all.length - 1]];
    const at = document.activeElement;
    const outside = !at || at === document.body || !all.includes(at);
    if (e.shiftKey ? at === first || outside : at === last) {
      e.preventDefault();
      (e.shiftKey ? last : first).focus();
    }
  });
}
