import { useState } from 'react';

// The title logo, or the title as text when there is none or it fails to
// load. The failure belongs to one media and logo: another hero with a
// logo shows its logo again.
export default function TitleLogo({ media, size }) {
  const logo = (media && media.titleLogo) || '';
  const key = `${media && media.id}\n${logo}`;
  const [failed, setFailed] = useState(null);
  if (logo && failed !== key) {
    return (
      <img className={`title-logo ${size}`} src={logo} alt={media.title} decoding="async" onError={() => setFailed(key)} />
    );
  }
  return <h1 className={`title-text ${size}`}>{media && media.title}</h1>;
}
