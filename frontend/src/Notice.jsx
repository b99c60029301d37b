import { useLayoutEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';

// Brings an element into view in every box that scrolls it, moving as little as possible.
export function bringIntoView(element) {
  element?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// A notice beside what caused it, brought into view when it appears and
// whenever its text changes, so nothing seems to happen below the fold.
// With `onDismiss` it carries a Dismiss button that calls it.
export default function Notice({ as: Tag = 'p', id, className, role, children, onDismiss }) {
  const { t } = useTranslation();
  const box = useRef(null);
  const said = useRef(null);
  useLayoutEffect(() => {
    const text = box.current?.textContent ?? '';
    if (text === said.current) return;
    said.current = text;
    if (text) bringIntoView(box.current);
  });
  return (
    <Tag ref={box} id={id} className={onDismiss ? `${className ?? ''} dismissable`.trim() : className} role={role}>
      {children}
      {onDismiss && (
        <button type="button" className="link dismiss" onClick={onDismiss}>
          {t('common.dismiss')}
        </button>
      )}
    </Tag>
  );
}

// Opening a <details> brings what it shows into view.
export function revealOnOpen(e) {
  if (e.currentTarget.open) bringIntoView(e.currentTarget);
}
