import { render } from 'preact';
import { Frame } from './frame/frame.jsx';
import './frame/frame.css';

render(<Frame />, document.getElementById('root'));
