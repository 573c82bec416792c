import { logoSvgUri } from '../../texts.js';

// The product's mark as an image; the style sheet sizes it.
export default function LogoMark() {
  return <img className="tavmark-mark" src={logoSvgUri} alt="" />;
}
