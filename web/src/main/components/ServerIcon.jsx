import Server from 'lucide-react/dist/esm/icons/server.js';
import LogoMark from './LogoMark.jsx';

const REMOTE = /^https?:\/\//i;

// A server's icon: the generic server symbol, a remote image, or the
// product logo for anything else (also "tavmark" and an empty value).
export default function ServerIcon({ icon }) {
  if (icon === 'server') return <Server size={18} />;
  if (typeof icon === 'string' && REMOTE.test(icon)) return <img className="server-remote-icon" src={icon} alt="" />;
  return <LogoMark />;
}
