import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

// Draws Base64 image data on a canvas. Decoding it here, rather than pointing
// an <img> at a data: URL, keeps pictures working under a content policy that
// allows images from the page's own origin only.
export default function DataImage({ base64, mime, label }) {
  const { t } = useTranslation();
  const canvas = useRef(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let cancelled = false;
    setFailed(false);
    (async () => {
      try {
        const bin = atob(base64);
        const bytes = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i += 1) bytes[i] = bin.charCodeAt(i);
        const bitmap = await createImageBitmap(new Blob([bytes], { type: mime }));
        if (cancelled || !canvas.current) return;
        canvas.current.width = bitmap.width;
        canvas.current.height = bitmap.height;
        canvas.current.getContext('2d').drawImage(bitmap, 0, 0);
      } catch {
        if (!cancelled) setFailed(true);
      }
    })();
    return () => {
      cancelled = true;
    };
  }, [base64, mime]);
  if (failed) return <p className="muted">{t('image.unreadable')}</p>;
  return <canvas ref={canvas} className="picture" role="img" aria-label={label} />;
}

// "data:image/png;base64,AAAA" -> { mime, base64 }; null for anything else.
export function splitDataUrl(url) {
  const m = /^data:([^;,]*);base64,(.*)$/s.exec(url ?? '');
  return m ? { mime: m[1] || 'application/octet-stream', base64: m[2] } : null;
}
