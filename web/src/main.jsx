import { renderRoot } from './renderRoot.jsx';
import './styles/app.css';

renderRoot();
